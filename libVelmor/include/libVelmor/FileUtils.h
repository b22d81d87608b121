// File and directory helpers. Paths are used as given: callers resolve the
// system's absolute paths with CPath first.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace Velmor
{

bool bTouchFile(const std::string& szPath);
// Creates every missing component of the path (like mkdir -p). Each failing
// mkdir is logged. 0 when the directory exists at the end, else -1.
int iMakeDirectory(const std::string& szPath, mode_t mode);
int iSetCurrentDirectory(const std::string& szPath);
// Appends the names of the regular files of the directory, in natural order
// (digit runs compared by value, so "2" comes before "10"). 0, also for an
// empty directory; -1 with errno set when the directory cannot be opened or
// an error cut its reading short (then nothing is appended).
int iReadDirectoryList(const std::string& szPath, std::vector<std::string>& vList);
// The same, logged; -1 also when the directory holds no regular file.
int iGetDirectoryList(const std::string& szPath, std::vector<std::string>& vList);
// Removes every regular file of the directory; -1 (logged) when it cannot be
// listed, or when a file stays.
int iEmptyDirectory(const std::string& szPath);
// Removes the regular file `name` of the directory; -1 when not found.
int iDeleteFile(const std::string& szDir, const std::string& szName);
// Creates <tmp>/prefix_XXXXXX; the name is left in szName. 0 or the errno.
int iMakeTempFile(const std::string& szPrefix, std::string& szName);
bool bGetFullPathName(std::string& szPath);
bool bGetFileName(std::string& szName);
bool bGetCurrentDirectory(std::string& szDir);
bool bMakeDefaultConfigName(std::string& szName, const std::string& szDir, const std::string& szSuffix);
void handleLastError();
bool bFileExists(const std::string& szPath);
bool bDirectoryExists(const std::string& szPath);
// Reads a whole file; false when it cannot be read.
bool bReadFile(const std::string& szPath, std::string& szContent);
// Writes all of szContent to fd, resuming after partial writes and EINTR.
bool bWriteAll(int fd, const std::string& szContent);
// Writes a whole file through a temporary file, fsync and rename, so that a
// crash leaves either the old or the new content. False on any failure.
bool bWriteFileAtomic(const std::string& szPath, const std::string& szContent, mode_t mode = 0644);
// Flushes the directory holding szPath, so that a rename or a creation in it
// survives a power cut.
void SyncDirectoryOf(const std::string& szPath);
// Natural order of two names (digit runs by value).
bool bNaturalLess(const std::string& a, const std::string& b);

} // namespace Velmor
