// The data-model REST handler under "/db": reads, writes and deletes the
// objects of the manager's database as JSON, and serves the maintenance
// routes (log archive, version page, ping, route and interface listings,
// default configuration keys, log levels, database save, route and badge
// pushes, clock setting, factory reset and reboot).
//
// Threads: the handle* members run on civetweb's worker threads, up to ten
// at a time; they reach the database under its lock and the charge point
// list under its own. Commands whose output goes through one fixed file are
// run one at a time.
// Ownership: the server thread owns the handler; the handler keeps a
// reference to the database, which outlives the server. It posts the save
// events (EVT_CONFIG_SAVE, EVT_DATABASE_SAVE) as their origin, and is
// retired before it is destroyed.
#pragma once

#include <libVelmor/CObject.h>

#include <CivetServer.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

class CDMDataBase;

class CMoHandler : public CivetHandler, public Velmor::CObject
{
public:
    CMoHandler(Velmor::CObject* pParent, const char* pszLabel, CDMDataBase& dataBase);
    ~CMoHandler() override;

    bool handleGet(CivetServer* server, struct mg_connection* conn) override;
    bool handlePut(CivetServer* server, struct mg_connection* conn) override;
    bool handlePost(CivetServer* server, struct mg_connection* conn) override;
    bool handleDelete(CivetServer* server, struct mg_connection* conn) override;
    // The same answer as a GET of the URI.
    bool handleOptions(CivetServer* server, struct mg_connection* conn) override;

    // The bounds of a body: the grace (scaled milliseconds) and the least
    // rate after it (bytes a second); see llBodyTimeAllowedMs.
    void SetBodyBounds(long lGraceMs, long lRateMin)
    {
        m_lBodyGraceMs = lGraceMs;
        m_lBodyRateMin = lRateMin;
    }

    // The checks every request passes first: 0, or the code to answer (the
    // cause, when given, says why).
    static int iCheckRequest(const struct mg_request_info* pRequest, std::string* pszCause = nullptr);
    // The depth of a read from the query text (1000 unless "depth=N").
    static int iGetDepthValue(const char* pszQuery);
    // The (position, level) pairs of a log control request; their count.
    static int iGetRequestLogLevel(const struct mg_request_info* pRequest,
                                   std::vector<std::pair<int, int>>& levels);
    // Answers the code: 200 with the JSON body, any other code as an error
    // answer with the body as its text.
    void SendResponse(struct mg_connection* conn, const struct mg_request_info* pRequest, int iCode,
                      const std::string& szBody);
    // Logs the request's line, headers and origin at level 7.
    static void LogRequestInfo(struct mg_connection* conn, const struct mg_request_info* pRequest);

    // The files and commands of the maintenance routes.
    static const char* const PATH_LOGS_ARCHIVE;
    static const char* const PATH_VERSION_PAGE;
    static const char* const PATH_COMMAND_OUTPUT;
    static const char* const PATH_FACTORY_RESET_SCRIPT;

private:
    // Reads the body of a PUT or POST: 0, or the code to answer with szCause
    // (413 beyond HTTP_BODY_MAX, 400 when the connection ends before the
    // announced length, 408 when it comes slower than its bounds allow, 500
    // when reading fails).
    int iReadBody(struct mg_connection* conn, const struct mg_request_info* pRequest, std::string& szBody,
                  std::string& szCause);
    // Logs the request and passes it through the checks, then (with
    // pszBody) reads its body. A refused request is answered with its cause
    // (the connection ends when a body may be left unread) and gives false.
    bool bAcceptRequest(struct mg_connection* conn, const struct mg_request_info* pRequest,
                        std::string* pszBody);
    // A cause for a failed database operation that gave no text.
    std::string szFailureCause(const char* pszUri, const char* pszOperation);
    // Runs the command (its output into the command output file) and sends
    // that file.
    void SendCommandOutput(struct mg_connection* conn, const std::string& szCommand);
    void SendLogsArchive(struct mg_connection* conn);
    void SendVersionPage(struct mg_connection* conn);
    void SendPing(struct mg_connection* conn, const struct mg_request_info* pRequest);
    void SendConfigurationKeyDefault(struct mg_connection* conn, const struct mg_request_info* pRequest);
    void SendLogControl(struct mg_connection* conn, const struct mg_request_info* pRequest);
    // Runs a command of a POST route: 200, or 500 with its exit status.
    void RunPostCommand(struct mg_connection* conn, const struct mg_request_info* pRequest,
                        const std::string& szCommand);
    void SetDate(struct mg_connection* conn, const struct mg_request_info* pRequest,
                 const std::string& szBody);
    // Posts a save event to the application: 200, or 500 without dispatcher.
    void PostSave(struct mg_connection* conn, const struct mg_request_info* pRequest, uint32_t iEvent);
    // PUT and the POST of an object: the JSON write of the database.
    void WriteObject(struct mg_connection* conn, const struct mg_request_info* pRequest, int iCommand,
                     std::string& szBody);

    CDMDataBase& m_DataBase;
    long m_lBodyGraceMs;
    long m_lBodyRateMin;
    // Serialises the routes that go through the fixed files.
    std::mutex m_CommandLock;
};
