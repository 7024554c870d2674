#include "protocols/attributes.h"

#include <array>
#include <cstring>
#include <string_view>

namespace kavro::protocols {
namespace {

using platform::FileHandle;
using platform::FolderHandle;
using platform::InfoResult;
using platform::IoResult;
using platform::OsError;
using platform::Platform;

// Fixed room for names and values (Linux caps each at 64 KiB, and a Windows descriptor fits as
// well), so that the copy makes no allocation and a termination handler may make it too.
constexpr std::size_t AttributeRoom = 65536;
struct AttributeBuffers {
    alignas(8) std::array<char, AttributeRoom> names;
    alignas(8) std::array<char, AttributeRoom> value;  // the source's
    alignas(8) std::array<char, AttributeRoom> mine;   // the target's
};
AttributeBuffers& attribute_buffers() {
    static AttributeBuffers buffers;
    return buffers;
}

std::span<const char> bytes_of(const std::array<char, AttributeRoom>& room, const IoResult& got) {
    return {room.data(), got.count};
}

#ifndef _WIN32
bool absent_or_unsupported(OsError e) {
    return e == OsError::not_found || e == OsError::unsupported;
}

// Gives `to` the value `value` of attribute `name`; one that cannot be set but is there
// already counts.
OsError give_attribute(Platform& host, FileHandle to, std::string_view name,
                       std::span<const char> value) {
    std::array<char, AttributeRoom>& mine = attribute_buffers().mine;
    IoResult held = host.read_attribute(to, name, mine);
    if (held.error == OsError::none && held.count == value.size() &&
        std::memcmp(value.data(), mine.data(), value.size()) == 0) {
        return OsError::none;
    }
    OsError e = host.set_attribute(to, name, value);
    // A file system without such attributes cannot keep one.
    return e == OsError::unsupported ? OsError::access_denied : e;
}

// The source's access list, or none: one the target inherited from its folder's default list
// goes before the mode is set, which would otherwise open its entries through the mask.
OsError copy_access_list(Platform& host, FileHandle from, FileHandle to) {
    std::array<char, AttributeRoom>& value = attribute_buffers().value;
    IoResult list = host.read_attribute(from, platform::AccessListAttribute, value);
    if (absent_or_unsupported(list.error)) {
        OsError e = host.remove_attribute(to, platform::AccessListAttribute);
        return absent_or_unsupported(e) ? OsError::none : e;
    }
    if (list.error != OsError::none) return list.error;
    return give_attribute(host, to, platform::AccessListAttribute, bytes_of(value, list));
}

OsError copy_extended_attributes(Platform& host, FileHandle from, FileHandle to) {
    if (OsError e = copy_access_list(host, from, to); e != OsError::none) return e;
    AttributeBuffers& room = attribute_buffers();
    IoResult listed = host.list_attributes(from, room.names);
    if (listed.error == OsError::unsupported) return OsError::none;
    if (listed.error != OsError::none) return listed.error;
    const std::span<const char> names = bytes_of(room.names, listed);
    for (std::size_t at = 0; at < names.size();) {
        const std::string_view rest(names.data() + at, names.size() - at);
        const std::string_view name = rest.substr(0, rest.find('\0'));
        at += name.size() + 1;
        if (name == platform::AccessListAttribute) continue;
        IoResult got = host.read_attribute(from, name, room.value);
        if (got.error == OsError::no_space) return got.error;
        if (got.error != OsError::none) continue;  // not visible to this account
        OsError e = give_attribute(host, to, name, bytes_of(room.value, got));
        if (e != OsError::none) return e;
    }
    return OsError::none;
}
#endif

std::uint32_t byte_at(std::span<const char> bytes, std::size_t i) {
    return static_cast<unsigned char>(bytes[i]);
}

std::uint32_t little_endian(std::span<const char> bytes, std::size_t at, std::size_t width) {
    std::uint32_t v = 0;
    for (std::size_t i = width; i > 0; --i)
        v = (v << 8) | byte_at(bytes, at + i - 1);
    return v;
}

template <class Query, class Read>
FolderWriters writers_of(Query query, Read read) {
#ifdef _WIN32
    static_cast<void>(query);
    static_cast<void>(read);
    return {false, false, false};
#else
    InfoResult info = query();
    if (info.error != OsError::none) return {.error = info.error};  // unknown is not safe
    // The judgement is not made by a termination handler; the room is the stack's.
    std::array<char, AttributeRoom> list;
    IoResult got = read(std::span<char>(list));
    const std::size_t size = got.error == OsError::none ? got.count : 0;
    return writers_by(info.info.owner, info.info.mode, {list.data(), size});
#endif
}

}  // namespace

OsError copy_attributes(Platform& host, FileHandle from, FileHandle to) {
    InfoResult source = host.query_file(from);
    if (source.error != OsError::none) return source.error;
#ifdef _WIN32
    if (OsError e = host.set_attribute_bits(to, source.info.attribute_bits); e != OsError::none) {
        return e;
    }
    AttributeBuffers& room = attribute_buffers();
    IoResult theirs = host.read_security(from, room.value);
    if (theirs.error != OsError::none) return theirs.error;
    IoResult mine = host.read_security(to, room.mine);
    if (mine.error != OsError::none) return mine.error;
    const std::span<const char> descriptor = bytes_of(room.value, theirs);
    const std::span<const char> owner = descriptor_owner(descriptor);
    const std::span<const char> my_owner = descriptor_owner(bytes_of(room.mine, mine));
    if (!owner.empty() && !my_owner.empty() &&
        (owner.size() != my_owner.size() ||
         std::memcmp(owner.data(), my_owner.data(), owner.size()) != 0)) {
        OsError e = host.set_security(to, platform::SecurityPart::owner, descriptor);
        if (e != OsError::none) return e;
    }
    return host.set_security(to, platform::SecurityPart::access_list, descriptor);
#else
    InfoResult target = host.query_file(to);
    if (target.error != OsError::none) return target.error;
    if (OsError e = copy_extended_attributes(host, from, to); e != OsError::none) return e;
    if (target.info.owner != source.info.owner || target.info.group != source.info.group) {
        OsError e = host.set_owner(to, source.info.owner, source.info.group);
        if (e != OsError::none) return e;
    }
    return host.set_mode(to, source.info.mode);
#endif
}

FolderWriters writers_by(std::uint64_t owner, std::uint32_t mode,
                         std::span<const char> access_list) {
    constexpr std::uint32_t GroupWrite = 020, OthersWrite = 02;
    if (access_list.size() < 4) {
        return {(mode & GroupWrite) != 0, (mode & OthersWrite) != 0, false};
    }
    // After the header, entries of 8 bytes: tag (2), permissions (2), id (4), little-endian.
    constexpr std::uint32_t User = 0x02, GroupObject = 0x04, Group = 0x08, Mask = 0x10,
                            Other = 0x20, Write = 0x02;
    constexpr std::size_t Header = 4, Entry = 8;
    std::uint32_t mask = 07;
    for (std::size_t at = Header; at + Entry <= access_list.size(); at += Entry) {
        if (little_endian(access_list, at, 2) == Mask) mask = byte_at(access_list, at + 2);
    }
    FolderWriters w{false, false, false};
    for (std::size_t at = Header; at + Entry <= access_list.size(); at += Entry) {
        const std::uint32_t tag = little_endian(access_list, at, 2);
        const std::uint32_t perm = byte_at(access_list, at + 2);
        const std::uint32_t id = little_endian(access_list, at + 4, 4);
        if (tag == Other && (perm & Write) != 0) w.others = true;
        if (tag == GroupObject && (perm & mask & Write) != 0) w.group = true;
        if (tag == Group && (perm & mask & Write) != 0) w.listed = true;
        // The owner's own entry comes first, so an entry naming the owner never applies.
        if (tag == User && id != owner && (perm & mask & Write) != 0) w.listed = true;
    }
    return w;
}

FolderWriters folder_writers(Platform& host, FolderHandle folder) {
    return writers_of([&] { return host.query_folder(folder); },
                      [&](std::span<char> into) {
                          return host.read_folder_attribute(folder, platform::AccessListAttribute,
                                                            into);
                      });
}

bool writable_by_others(Platform& host, FileHandle file) {
    return writers_of([&] { return host.query_file(file); },
                      [&](std::span<char> into) {
                          return host.read_attribute(file, platform::AccessListAttribute, into);
                      })
        .any();
}

bool folder_writable_by_others(Platform& host, FolderHandle folder) {
    return folder_writers(host, folder).any();
}

std::span<const char> descriptor_owner(std::span<const char> descriptor) {
    // Revision, a spare byte, the control bits, then the offsets of owner, group and lists.
    constexpr std::size_t Header = 20;
    constexpr std::uint32_t SelfRelative = 0x8000;
    if (descriptor.size() < Header) return {};
    if ((little_endian(descriptor, 2, 2) & SelfRelative) == 0) return {};
    const std::size_t at = little_endian(descriptor, 4, 4);
    // A SID: revision, the count of its parts, the authority (6), then the parts (4 each).
    if (at == 0 || at + 8 > descriptor.size()) return {};
    const std::size_t size = 8 + 4 * std::size_t{byte_at(descriptor, at + 1)};
    if (at + size > descriptor.size()) return {};
    return descriptor.subspan(at, size);
}

}  // namespace kavro::protocols
