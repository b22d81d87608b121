// The password file of the HTTP server's digest authentication: lines
// "user:realm:md5(user:realm:password)", '#' comment lines, blank lines.
//
// A board starts protected: when the file is missing, the manager makes it
// with a password of its own for the user "installer", drawn from the
// system's random source, in a file only its owner can read (mode 0600 from
// the first instant: written under a temporary name, then linked in place,
// never over a file that exists). The file keeps that password on a comment
// line, so that "zolt-manager --http-password" can print it for the
// installer; once the installer's line no longer checks against it (the
// password was changed), it is not printed.
//
// Threads: static functions, callable from any thread.
#pragma once

#include <string>

class CHttpPasswordFile
{
public:
    static const char* const DEFAULT_PATH;
    static const char* const INSTALLER_USER;
    // Letters and digits that cannot be taken one for another (no 0/O,
    // 1/l/I): 57 symbols.
    static const char* const PASSWORD_ALPHABET;
    // The comment line that keeps the generated password starts with this.
    static const char* const GENERATED_PREFIX;
    enum
    {
        // 20 symbols of 57: about 116 bits.
        PASSWORD_LENGTH = 20,
    };

    // A new password from the system's random source; empty when the source
    // fails.
    static std::string szGeneratePassword();
    // Makes the file with the installer's line for the realm and the
    // comment that keeps the password: 0; EEXIST when a file is already
    // there (it is left as it is); another errno value on failure (nothing
    // is left behind).
    static int iCreate(const std::string& szPath, const std::string& szRealm, const std::string& szPassword);
    // The file's text (at most DIGEST_FILE_MAX bytes): 0, or an errno value
    // (EFBIG for a longer file).
    static int iRead(const std::string& szPath, std::string& szText);
    // The generated password kept in the text, when it is still the
    // installer's password in the realm; else false with the cause.
    static bool bGeneratedPassword(const std::string& szText, const std::string& szRealm, std::string& szPassword,
                                   std::string& szCause);
};
