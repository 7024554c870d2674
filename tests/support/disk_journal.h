// The journal the injecting build keeps of every change a run makes on disk, as the host made
// it, one line a change:
//
//   K create FOLDER LEAF FILE MODE OWNER GROUP NOTE
//   K write FILE OFFSET COUNT     and then the COUNT bytes written and a line end
//   K size FILE SIZE              the file cut or grown to SIZE
//   K attributes FILE MODE OWNER GROUP NOTE   NOTE "-" for none
//   K sync FILE
//   K rename FOLDER FROM TO
//   K exchange FOLDER A B
//   K unlink FOLDER LEAF
//   K sync_folder FOLDER
//   K mkdir FOLDER LEAF MADE MODE OWNER GROUP NOTE   the folder MADE, with its attributes
//
// K is the call that made the change, counted as the walks count them; a file or folder is
// "device:inode"; a leaf's and a note's bytes other than printable ASCII, and '%', are written
// %XX. The crash
// explorer replays it into the persistence model.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "disk_model.h"

namespace kavro::testhost {

struct JournalEntry {
    enum class Kind : std::uint8_t {
        create,
        write,
        size,
        attributes,
        sync,
        rename,
        exchange,
        unlink,
        sync_folder,
        mkdir
    };
    std::uint64_t call = 0;
    Kind kind = Kind::sync;
    std::string node;          // the folder, or the file
    std::string made;          // create: the file made; mkdir: the folder
    std::string a;             // the leaf; rename: from; exchange: the first
    std::string b;             // rename: to; exchange: the second
    std::uint64_t offset = 0;  // write: where; size: the size
    std::string bytes;
    Attributes attributes;
};

// The entry as its journal line (and, for a write, its bytes).
std::string journal_text(const JournalEntry& entry);
// Every entry of a journal; std::runtime_error for one that is not well made.
std::vector<JournalEntry> read_journal(std::string_view text);

}  // namespace kavro::testhost
