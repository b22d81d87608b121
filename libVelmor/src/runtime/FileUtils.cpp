#include <libVelmor/CLogger.h>
#include <libVelmor/CPath.h>
#include <libVelmor/FileUtils.h>
#include <libVelmor/StringUtils.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Velmor
{

bool bTouchFile(const std::string& szPath)
{
    int fd = open(szPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    close(fd);
    return true;
}

int iMakeDirectory(const std::string& szPath, mode_t mode)
{
    if (szPath.empty()) return -1;
    // Each prefix ending before a slash, then the whole path, as mkdir -p does.
    // The path is handled whole, whatever its length.
    std::vector<std::string> steps;
    for (size_t i = 1; i < szPath.size(); i++)
        if (szPath[i] == '/' && szPath[i - 1] != '/') steps.push_back(szPath.substr(0, i));
    steps.push_back(szPath);
    for (const std::string& step : steps)
    {
        if (mkdir(step.c_str(), mode) != 0)
        {
            int err = errno;
            // An existing component is expected and only traced.
            VLOG(err == EEXIST ? 7 : 3, "%s: %s", step.c_str(), CLogger::strerrorT(err).c_str());
        }
    }
    return bDirectoryExists(szPath) ? 0 : -1;
}

int iSetCurrentDirectory(const std::string& szPath)
{
    if (chdir(szPath.c_str()) != 0) VLOG(3, "%s: %s", szPath.c_str(), CLogger::strerrorT(errno).c_str());
    return 0;
}

static bool bIsRegular(const std::string& szDir, const struct dirent* ent)
{
    if (ent->d_type == DT_REG) return true;
    if (ent->d_type != DT_UNKNOWN) return false;
    struct stat st;
    std::string full = szDir + "/" + ent->d_name;
    return stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool bNaturalLess(const std::string& a, const std::string& b)
{
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size())
    {
        unsigned char ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
        if (isdigit(ca) && isdigit(cb))
        {
            size_t si = i, sj = j;
            while (si < a.size() && a[si] == '0') si++;
            while (sj < b.size() && b[sj] == '0') sj++;
            size_t ei = si, ej = sj;
            while (ei < a.size() && isdigit(static_cast<unsigned char>(a[ei]))) ei++;
            while (ej < b.size() && isdigit(static_cast<unsigned char>(b[ej]))) ej++;
            if (ei - si != ej - sj) return ei - si < ej - sj;
            int c = a.compare(si, ei - si, b, sj, ej - sj);
            if (c != 0) return c < 0;
            // Same value: fewer leading zeros first.
            if (ei - i != ej - j) return ei - i < ej - j;
            i = ei;
            j = ej;
        }
        else
        {
            if (ca != cb) return ca < cb;
            i++;
            j++;
        }
    }
    return a.size() - i < b.size() - j;
}

int iReadDirectoryList(const std::string& szPath, std::vector<std::string>& vList)
{
    DIR* dir = opendir(szPath.c_str());
    if (!dir) return -1;
    std::vector<std::string> names;
    // readdir gives null both at the end and on an error (an I/O error of
    // the medium, EOVERFLOW for a directory offset the process cannot hold):
    // only errno tells them apart, and a listing cut short is no listing.
    int err = 0;
    for (;;)
    {
        errno = 0;
        struct dirent* ent = readdir(dir);
        if (!ent)
        {
            err = errno;
            break;
        }
        if (bIsRegular(szPath, ent)) names.push_back(ent->d_name);
    }
    closedir(dir);
    if (err != 0)
    {
        errno = err;
        return -1;
    }
    std::sort(names.begin(), names.end(), bNaturalLess);
    vList.insert(vList.end(), names.begin(), names.end());
    return 0;
}

int iGetDirectoryList(const std::string& szPath, std::vector<std::string>& vList)
{
    if (iReadDirectoryList(szPath, vList) != 0)
    {
        VLOG(3, "%s: %s", szPath.c_str(), CLogger::strerrorT(errno).c_str());
        return -1;
    }
    return vList.empty() ? -1 : 0;
}

int iEmptyDirectory(const std::string& szPath)
{
    std::vector<std::string> names;
    if (iReadDirectoryList(szPath, names) != 0)
    {
        VLOG(3, "%s: %s", szPath.c_str(), CLogger::strerrorT(errno).c_str());
        return -1;
    }
    int iRet = 0;
    for (const std::string& name : names)
        if (unlink((szPath + "/" + name).c_str()) != 0 && errno != ENOENT) iRet = -1;
    return iRet;
}

int iDeleteFile(const std::string& szDir, const std::string& szName)
{
    if (szName.empty() || szName.find('/') != std::string::npos) return -1;
    std::string full = szDir + "/" + szName;
    struct stat st;
    if (stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return remove(full.c_str());
}

int iMakeTempFile(const std::string& szPrefix, std::string& szName)
{
    std::string tmpl = CPath::szResolve("/tmp/") + szPrefix + "_XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    int fd = mkstemp(buf.data());
    if (fd < 0) return errno;
    close(fd);
    szName = buf.data();
    return 0;
}

bool bGetFullPathName(std::string& szPath)
{
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return false;
    szPath.assign(buf, static_cast<size_t>(n));
    return true;
}

bool bGetFileName(std::string& szName)
{
    std::string full;
    if (!bGetFullPathName(full)) return false;
    size_t pos = full.rfind('/');
    szName = pos == std::string::npos ? full : full.substr(pos + 1);
    return true;
}

bool bGetCurrentDirectory(std::string& szDir)
{
    std::string full;
    if (!bGetFullPathName(full)) return false;
    size_t pos = full.rfind('/');
    szDir = pos == std::string::npos ? std::string(".") : full.substr(0, pos);
    return true;
}

bool bMakeDefaultConfigName(std::string& szName, const std::string& szDir, const std::string& szSuffix)
{
    std::string dir, file;
    if (!bGetCurrentDirectory(dir) || !bGetFileName(file)) return false;
    szName = dir + szDir + file + szSuffix;
    return true;
}

void handleLastError()
{
    switch (errno)
    {
    case EPERM:
    case EACCES: printf("FileAccessDeniedException\n"); break;
    case ENOENT: printf("FileNotFoundException\n"); break;
    case EIO: printf("EIO\n"); break;
    case EEXIST: printf("EEXIST\n"); break;
    case ENOTDIR: printf("not a directory\n"); break;
    case EISDIR: printf("not a file\n"); break;
    case ENFILE:
    case EMFILE: printf("too many open files\n"); break;
    case ENOSPC: printf("no space left on device"); break;
    case EROFS: printf("FileReadOnlyException\n"); break;
    case ENAMETOOLONG: printf("ENAMETOOLONG\n"); break;
    case ENOTEMPTY: printf("directory not empty\n"); break;
    case EDQUOT: printf("disk quota exceeded\n"); break;
    default: printf("%s", strerror(errno)); break;
    }
}

bool bFileExists(const std::string& szPath)
{
    struct stat st;
    return stat(szPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool bDirectoryExists(const std::string& szPath)
{
    struct stat st;
    return stat(szPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool bReadFile(const std::string& szPath, std::string& szContent)
{
    int fd = open(szPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    szContent.clear();
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) != 0)
    {
        if (n < 0)
        {
            if (errno == EINTR) continue;
            close(fd);
            return false;
        }
        szContent.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

bool bWriteAll(int fd, const std::string& szContent)
{
    const char* p = szContent.data();
    size_t left = szContent.size();
    while (left > 0)
    {
        ssize_t n = write(fd, p, left);
        if (n < 0)
        {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

bool bWriteFileAtomic(const std::string& szPath, const std::string& szContent, mode_t mode)
{
    std::string tmpl = szPath + ".tmpXXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    int fd = mkostemp(buf.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool bOk = bWriteAll(fd, szContent);
    if (bOk && fchmod(fd, mode) != 0) bOk = false;
    if (bOk && fsync(fd) != 0) bOk = false;
    if (close(fd) != 0) bOk = false;
    if (bOk && rename(buf.data(), szPath.c_str()) != 0) bOk = false;
    if (!bOk)
    {
        int err = errno;
        unlink(buf.data());
        errno = err;
        return false;
    }
    SyncDirectoryOf(szPath);
    return true;
}

void SyncDirectoryOf(const std::string& szPath)
{
    int dfd = open(Dirname(szPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0)
    {
        fsync(dfd);
        close(dfd);
    }
}

} // namespace Velmor
