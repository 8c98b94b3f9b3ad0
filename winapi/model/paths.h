// Linux model only: Windows paths over the sandbox folder (paths.cpp). Drive X: lives in
// <sandbox>/X, a share \\server\share in <sandbox>/UNC/SERVER/SHARE.
#pragma once

#include <string>

#include "api.h"

namespace winmodel {

struct ResolvedPath {
    bool ok = false;            // syntactically a usable local path
    std::wstring full;          // normalised Windows path: "C:\dir\name" (no trailing separator)
    std::string host;           // real path in the sandbox, matched without letter case
    std::wstring key;           // upper-cased full path: identity of a file for side tables
    bool isPipe = false;        // \\.\pipe\name
    std::wstring pipeName;      // upper-cased pipe name
    // What Resolve found of host and of the folder it is in, so that the call need not look
    // again; where it could not tell (a symbolic link, or names that differ only in letter case,
    // on the way), the call looks on disk.
    bool seen = false;
    bool exists = false;
    bool directory = false;
    bool parentSeen = false;
    bool parentExists = false;
    bool parentDirectory = false;
};
ResolvedPath Resolve(const std::wstring& path);

// A real path for the *at calls: relative to the sandbox folder, whose descriptor the model
// keeps, so that the kernel walks only the path inside the sandbox.
struct AtPath {
    int folder;
    const char* path;
};
AtPath At(const std::string& host);

// Whether a real path exists and is a folder.
struct HostInfo {
    bool exists = false;
    bool directory = false;
};
HostInfo Inspect(const std::string& host);
// Inspect of a resolved path and of its folder, from what Resolve found where it could tell.
HostInfo InspectResolved(const ResolvedPath& r);
HostInfo InspectParent(const ResolvedPath& r);

// The last name of a real path, and the folder it is in.
inline std::string LeafOf(const std::string& host) { return host.substr(host.find_last_of('/') + 1); }
inline std::string ParentHost(const std::string& host) { return host.substr(0, host.find_last_of('/')); }

}  // namespace winmodel
