// Linux model only: the record of a file's Windows attributes and times (file_records.cpp), by
// the file's real path in the sandbox.
#pragma once

#include <string>

#include "api.h"

namespace winmodel {

struct HandleObject;

struct FileMeta {
    DWORD attributes = FILE_ATTRIBUTE_ARCHIVE;
    FILETIME creation{}, access{}, write{};
    bool timesSet = false;
};

// A record in use; unsaved until the file holds it.
struct CachedMeta {
    FileMeta record;
    bool unsaved = false;
};

FILETIME Now();
// Writes the records in use to their files when there are many; call it where no record is held
// by reference.
void TrimMeta();
// The record of a file or folder, to read it or to change it; one the model has not seen before
// gets the attributes and times of its first sight.
const FileMeta& MetaFor(const std::string& host, bool directory);
FileMeta& ChangeMeta(const std::string& host, bool directory);
// A record for a path that now holds another file or folder.
void PutMeta(const std::string& host, const FileMeta& record, bool unsaved);
// A record for a file or folder just made: nothing is read.
FileMeta& FreshMeta(const std::string& host, bool directory);
// When the last handle to a file closes, its record goes to the file through that handle.
void SaveMetaOnClose(const HandleObject& object);
// The record goes with the file; a folder's go with everything below it.
void DropMeta(const std::string& host, bool folder);
// Before a folder moves, the records below it go to their files, which take them along; after
// it moved, those the file system refused move in memory.
void FlushMetaBelow(const std::string& folder);
void MoveKeptMetaBelow(const std::string& from, const std::string& to);

}  // namespace winmodel
