#pragma once

namespace Velmor
{

// Scoped trace: logs "Entering name()..." on construction and "Leaving name()..."
// on destruction.
class CFunctionCallLogger
{
public:
    CFunctionCallLogger(int level, const char* file, int line, const char* fname, const char* cname);
    ~CFunctionCallLogger();
    CFunctionCallLogger(const CFunctionCallLogger&) = delete;
    CFunctionCallLogger& operator=(const CFunctionCallLogger&) = delete;

private:
    int m_iLevel;
    const char* m_szFile;
    const char* m_szCname;
};

} // namespace Velmor
