// Test side of the recording shell: points ZOLT_SHELL at a fresh link to the
// stub and reads back what the commands received.
#pragma once

#include "TempDir.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifndef ZOLT_SHELL_STUB
#error "ZOLT_SHELL_STUB must name the stub program"
#endif

class CShellStubRecorder
{
public:
    CShellStubRecorder() : m_Dir("zolt-shell"), m_szDir(m_Dir.Path())
    {
        mkdir((m_szDir + "/bin").c_str(), 0755);
        if (symlink(ZOLT_SHELL_STUB, (m_szDir + "/sh").c_str()) != 0) perror("symlink");
        setenv("ZOLT_SHELL", (m_szDir + "/sh").c_str(), 1);
    }
    ~CShellStubRecorder() { unsetenv("ZOLT_SHELL"); }
    const std::string& Dir() const { return m_szDir; }

    // Commands containing `text` exit with `code`.
    void Script(int code, const std::string& text)
    {
        std::ofstream out(m_szDir + "/exit-codes", std::ios::app);
        out << code << " " << text << "\n";
    }
    // Commands really run through /bin/sh, where only these tools exist (each
    // records its arguments).
    void ExecuteWithTools(const std::vector<std::string>& tools)
    {
        std::ofstream(m_szDir + "/execute") << "1\n";
        for (const std::string& t : tools)
            if (symlink(ZOLT_SHELL_STUB, (m_szDir + "/bin/" + t).c_str()) != 0) perror("symlink");
    }
    // A real program available to executed commands under its own name.
    void LinkRealTool(const std::string& name, const std::string& path)
    {
        if (symlink(path.c_str(), (m_szDir + "/bin/" + name).c_str()) != 0) perror("symlink");
    }
    std::vector<std::string> Commands() const { return ReadLines(m_szDir + "/commands.log", false); }
    // One entry per tool call: the tool name, then each argument.
    std::vector<std::vector<std::string>> ToolCalls() const
    {
        std::vector<std::vector<std::string>> out;
        for (const std::string& line : ReadLines(m_szDir + "/argv.log", true))
        {
            std::vector<std::string> args;
            std::string cur;
            for (char c : line)
            {
                if (c == '\x01')
                {
                    args.push_back(cur);
                    cur.clear();
                }
                else
                    cur += c;
            }
            args.push_back(cur);
            out.push_back(args);
        }
        return out;
    }
    void Clear() const
    {
        unlink((m_szDir + "/commands.log").c_str());
        unlink((m_szDir + "/argv.log").c_str());
    }

private:
    // Undoes the stub's escapes; with bTabs, an unescaped tab separates
    // arguments and is returned as \x01.
    static std::vector<std::string> ReadLines(const std::string& path, bool bTabs)
    {
        std::vector<std::string> out;
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line))
        {
            std::string text;
            for (size_t i = 0; i < line.size(); i++)
            {
                if (line[i] == '\\' && i + 1 < line.size())
                {
                    char n = line[++i];
                    text += n == 'n' ? '\n' : n == 't' ? '\t' : n;
                }
                else if (bTabs && line[i] == '\t')
                    text += '\x01';
                else
                    text += line[i];
            }
            out.push_back(text);
        }
        return out;
    }

    VelmorTest::TempDir m_Dir;
    std::string m_szDir;
};
