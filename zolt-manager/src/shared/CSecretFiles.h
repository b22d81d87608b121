// The files of the board that hold secrets, and the archive options that
// keep them out of every archive leaving the board (the diagnostics upload,
// the log download): the database with the central-system, administrator,
// Wi-Fi and PPP passwords ("/var/zolt/bdd.dat", its backup ".bck" and new
// ".new" files, its JSON store "/var/zolt/database/"), and the HTTP password
// file, at its usual place "/var/zolt/conf/http.digest" and wherever
// "HTTP_AUTH_FILE" puts it.
//
// Threads: Configure and SetHttpAuthFile at start (or in tests); the
// options are read by any thread.
#pragma once

#include <string>

namespace Velmor
{
class CFileConfig;
}

class CSecretFiles
{
public:
    // Takes the HTTP password file named by the program configuration.
    static void Configure(Velmor::CFileConfig& config);
    // The HTTP password file as the server resolves it (empty: none but the
    // usual one).
    static void SetHttpAuthFile(const std::string& szPath);

    // The tar options (each quoted for the shell, each ending with a blank)
    // that leave the secret files out of an archive made with "-C szBase"
    // of "log" and "zolt"; szBase is the resolved "/var".
    static std::string szTarExcludes(const std::string& szBase);
};
