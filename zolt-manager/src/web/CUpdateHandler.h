// The software-update handler under "/update": takes packages for this
// board (installed later with rauc, or unpacked zip packages with their own
// install script) and firmware images for the units and their LED matrix
// displays, which it pushes to every configured unit.
//
// Threads: the handle* members run on civetweb's worker threads; one
// upload at a time is stored and installed (the upload files are fixed
// paths). Pushing an image to the units holds the charge point list's lock.
// Ownership: the server thread owns the handler; the handler keeps a
// reference to the charge point list, which outlives the server.
#pragma once

#include <libVelmor/CObject.h>

#include <CivetServer.h>

#include <mutex>
#include <string>

namespace DATA_MODEL
{
class CDMListChargePoint;
}

class CUpdateHandler : public CivetHandler, public Velmor::CObject
{
public:
    CUpdateHandler(Velmor::CObject* pParent, const char* pszLabel,
                   DATA_MODEL::CDMListChargePoint& chargePoints);
    ~CUpdateHandler() override;

    // The document root (with its final '/') where "update/update.html" is.
    void SetDocumentRoot(const std::string& szRoot) { m_szDocumentRoot = szRoot; }
    // The bounds of a body: the grace (scaled milliseconds) and the least
    // rate after it (bytes a second); see llBodyTimeAllowedMs.
    void SetBodyBounds(long lGraceMs, long lRateMin)
    {
        m_lBodyGraceMs = lGraceMs;
        m_lBodyRateMin = lRateMin;
    }
    // The largest upload, in bytes.
    void SetUploadMax(long long llMax) { m_llUploadMax = llMax; }
    long long llGetUploadMax() const { return m_llUploadMax; }
    // The most an upload into the directory may bring now: the largest
    // upload, or what leaves UPLOAD_FREE_RESERVE free in its file system
    // (counting lReplaced bytes of a file the upload replaces), whichever
    // is less; 0 when the file system cannot be read.
    long long llUploadRoom(const std::string& szDirectory, long long llReplaced) const;

    // "/update/update.html": the upload page. Other URIs are left to the
    // server's static files (false).
    bool handleGet(CivetServer* server, struct mg_connection* conn) override;
    // Form upload of "/update/pool", "/update/klx2", "/update/matrix_led":
    // the field "file_update" is stored under the form upload directory and
    // installed with rauc. Any other URI: 404, nothing stored.
    bool handlePost(CivetServer* server, struct mg_connection* conn) override;
    // Raw upload of the body to "/update/klx2" (the units' firmware),
    // "/update/matrix_led" (their LED matrix firmware), "/update/pool" (a
    // rauc package) or "/update/zip" (a zip package). Any other URI: 404,
    // nothing stored. An upload beyond its room (llUploadRoom) gets 413, one
    // slower than its bounds 408; neither leaves a file.
    bool handlePut(CivetServer* server, struct mg_connection* conn) override;

    // Schedules "rauc install <path>" 5 s later; the command's result.
    int iInstallPackage(struct mg_connection* conn, const char* pszPath);
    // Unpacks the zip package into the package directory and schedules its
    // "install.sh" 5 s later; the first failing command's result.
    int iInstallPackageZip(struct mg_connection* conn, const char* pszPath);


    static const char* const PATH_FORM_UPLOAD_DIR;
    static const char* const PATH_UPLOAD_FILE;
    static const char* const UPLOAD_FILE_NAME;
    static const char* const PATH_PACKAGE_DIR;
    static const char* const PATH_UNIT_FIRMWARE_VERSION;
    static const char* const PATH_UNIT_FIRMWARE_IMAGE;
    enum
    {
        // Longest install command text.
        INSTALL_COMMAND_MAX = 511,
        // Pieces in which an upload is read.
        UPLOAD_PIECE = 1024,
        // The largest upload by default, in MiB: the biggest package the
        // board takes (a full system bundle, or the units' firmware) is well
        // below it, and the free space of the upload directory is checked
        // on top.
        UPLOAD_MAX_MIB_DEFAULT = 256,
        // Space an upload leaves free in the file system it goes to ("/tmp"
        // is memory on the board).
        UPLOAD_FREE_RESERVE = 16 * 1024 * 1024,
    };

private:
    // Reads the request body in pieces, each given to onPiece, within the
    // time bounds and at most llMax bytes: 0; -1 when it ends before its
    // announced length or cannot be read; 408 too slow, 413 beyond llMax
    // (szCause says why); or what onPiece returns (non-zero stops).
    template <typename F>
    long lReadBody(struct mg_connection* conn, long long llMax, F onPiece, std::string& szCause);
    // Stores the request body in the upload file (at most llMax bytes): 0,
    // -1, 408 or 413 as lReadBody (the partial file is removed).
    long lStoreBody(struct mg_connection* conn, const std::string& szPath, long long llMax, std::string& szCause);
    void HandleFormUpload(struct mg_connection* conn);
    // Answers 404 for a URI that is no upload target.
    static void RefuseTarget(struct mg_connection* conn, const char* pszUri);

    DATA_MODEL::CDMListChargePoint& m_ChargePoints;
    std::string m_szDocumentRoot;
    long m_lBodyGraceMs;
    long m_lBodyRateMin;
    long long m_llUploadMax;
    // One upload at a time: the upload files and directories are shared.
    std::mutex m_UploadLock;
};
