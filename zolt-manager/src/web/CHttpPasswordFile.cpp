#include "web/CHttpPasswordFile.h"

#include "web/HttpDigest.h"

#include <libVelmor/FileUtils.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

const char* const CHttpPasswordFile::DEFAULT_PATH = "/var/zolt/conf/http.digest";
const char* const CHttpPasswordFile::INSTALLER_USER = "installer";
const char* const CHttpPasswordFile::PASSWORD_ALPHABET =
    "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
const char* const CHttpPasswordFile::GENERATED_PREFIX = "# generated password: ";

namespace
{
bool bRandomBytes(unsigned char* p, size_t n)
{
    size_t got = 0;
    while (got < n)
    {
        ssize_t r = getrandom(p + got, n - got, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}
} // namespace

std::string CHttpPasswordFile::szGeneratePassword()
{
    const size_t symbols = strlen(PASSWORD_ALPHABET);
    // Bytes at or above the largest multiple of the alphabet's size are
    // drawn again, so that every symbol is as likely as the others.
    const unsigned limit = 256 - 256 % static_cast<unsigned>(symbols);
    std::string password;
    unsigned char buf[64];
    while (password.size() < PASSWORD_LENGTH)
    {
        if (!bRandomBytes(buf, sizeof(buf))) return std::string();
        for (unsigned char b : buf)
            if (b < limit && password.size() < PASSWORD_LENGTH) password += PASSWORD_ALPHABET[b % symbols];
    }
    return password;
}

int CHttpPasswordFile::iCreate(const std::string& szPath, const std::string& szRealm, const std::string& szPassword)
{
    if (szPassword.empty() || !bDigestNameUsable(szRealm)) return EINVAL;
    std::string text = std::string("# Made by zolt-manager with a password of its own for the user ") +
                       INSTALLER_USER + " (\"zolt-manager --http-password\" prints it).\n" +
                       "# Delete the next line once the password has been changed.\n" + GENERATED_PREFIX +
                       szPassword + "\n" + INSTALLER_USER + ":" + szRealm + ":" +
                       szDigestHa1(INSTALLER_USER, szRealm, szPassword) + "\n";
    // mkstemp makes the file with mode 0600 whatever the umask: nobody else
    // can open it at any moment.
    std::string tmp = szPath + ".XXXXXX";
    int fd = mkostemp(&tmp[0], O_CLOEXEC);
    if (fd < 0) return errno;
    int iErr = 0;
    if (fchmod(fd, 0600) != 0 || !Velmor::bWriteAll(fd, text) || fsync(fd) != 0) iErr = errno ? errno : EIO;
    if (close(fd) != 0 && iErr == 0) iErr = errno;
    // link() never replaces a file that appeared meanwhile.
    if (iErr == 0 && link(tmp.c_str(), szPath.c_str()) != 0) iErr = errno;
    unlink(tmp.c_str());
    if (iErr == 0) Velmor::SyncDirectoryOf(szPath);
    return iErr;
}

int CHttpPasswordFile::iRead(const std::string& szPath, std::string& szText)
{
    szText.clear();
    int fd = open(szPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat st;
    int iErr = 0;
    if (fstat(fd, &st) != 0)
        iErr = errno;
    else if (!S_ISREG(st.st_mode))
        iErr = EISDIR;
    char buf[4096];
    while (iErr == 0)
    {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) iErr = errno;
        if (n <= 0) break;
        szText.append(buf, static_cast<size_t>(n));
        if (szText.size() > DIGEST_FILE_MAX) iErr = EFBIG;
    }
    close(fd);
    if (iErr != 0) szText.clear();
    return iErr;
}

bool CHttpPasswordFile::bGeneratedPassword(const std::string& szText, const std::string& szRealm,
                                           std::string& szPassword, std::string& szCause)
{
    szPassword.clear();
    size_t pos = 0;
    std::string kept;
    while (pos < szText.size())
    {
        size_t end = szText.find('\n', pos);
        if (end == std::string::npos) end = szText.size();
        std::string line = szText.substr(pos, end - pos);
        pos = end + 1;
        if (line.compare(0, strlen(GENERATED_PREFIX), GENERATED_PREFIX) == 0)
        {
            kept = line.substr(strlen(GENERATED_PREFIX));
            break;
        }
    }
    if (kept.empty())
    {
        szCause = "the file keeps no generated password (it was made or changed by hand)";
        return false;
    }
    std::string ha1;
    if (!bFindDigestHa1(szText, INSTALLER_USER, szRealm, ha1) ||
        !bSameSecret(ha1, szDigestHa1(INSTALLER_USER, szRealm, kept)))
    {
        szCause = std::string("the password of ") + INSTALLER_USER + " in the realm " + szRealm +
                  " is no longer the generated one (it was changed)";
        return false;
    }
    szPassword = kept;
    return true;
}
