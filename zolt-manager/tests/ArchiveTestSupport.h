// A board's files under a test root, for the archives that leave the board
// (diagnostics upload, log download): the logs, histories, backlogs and the
// program configuration belong in them; the files that hold secrets (the
// database, its backup and new files, its JSON store, the HTTP password
// file, at its usual place and at a place of the site's own) never do.
#pragma once

#include <libVelmor/FileUtils.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace ZoltTest
{

struct CBoardFiles
{
    // The site's own place of the HTTP password file (under the root).
    static const char* szCustomAuthFile() { return "/var/zolt/conf/site-users.digest"; }

    static const std::vector<std::string>& Secrets()
    {
        static const std::vector<std::string> v = {
            "var/zolt/bdd.dat",         "var/zolt/bdd.dat.bck",      "var/zolt/bdd.dat.new",
            "var/zolt/database/db",     "var/zolt/database/db/config", "var/zolt/conf/http.digest",
            "var/zolt/conf/site-users.digest",
        };
        return v;
    }
    static const std::vector<std::string>& Kept()
    {
        static const std::vector<std::string> v = {
            "var/log/messages",        "var/log/zolt/klx2-SN1.log", "var/zolt/conf/zolt-manager_config.conf",
            "var/zolt/history/SN1",    "var/zolt/tagHistory/04A1",
        };
        return v;
    }

    static void Write(const std::string& szRoot)
    {
        for (const std::vector<std::string>* list : {&Secrets(), &Kept()})
            for (const std::string& f : *list)
            {
                if (f == "var/zolt/database/db") continue; // a directory
                const std::string szPath = szRoot + "/" + f;
                Velmor::iMakeDirectory(szPath.substr(0, szPath.rfind('/')), 0755);
                std::ofstream(szPath) << "content of " << f << "\n";
            }
    }
    static void Remove(const std::string& szRoot)
    {
        for (const std::vector<std::string>* list : {&Secrets(), &Kept()})
            for (const std::string& f : *list)
                unlink((szRoot + "/" + f).c_str());
    }

    // The members of a gzip tar archive of "log" and "zolt" under "var",
    // as paths from the root ("var/zolt/...").
    static std::vector<std::string> Members(const std::string& szArchive)
    {
        std::vector<std::string> out;
        FILE* p = popen(("tar tzf '" + szArchive + "' 2>&1").c_str(), "r");
        if (!p) return out;
        char line[4096];
        while (fgets(line, sizeof(line), p))
        {
            std::string s(line);
            while (!s.empty() && (s.back() == '\n' || s.back() == '/'))
                s.pop_back();
            out.push_back("var/" + s);
        }
        pclose(p);
        return out;
    }
    // What is wrong with an archive's members: a secret in it, or a file
    // that belongs in it missing. Empty when the archive is right.
    static std::vector<std::string> Faults(const std::vector<std::string>& members)
    {
        std::vector<std::string> faults;
        auto has = [&](const std::string& f) { return std::find(members.begin(), members.end(), f) != members.end(); };
        for (const std::string& f : Secrets())
            if (has(f)) faults.push_back("secret archived: " + f);
        for (const std::string& f : Kept())
            if (!has(f)) faults.push_back("missing: " + f);
        return faults;
    }
};

} // namespace ZoltTest
