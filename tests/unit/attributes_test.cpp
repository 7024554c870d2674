// Attribute copying and the judgement of who may write, over the in-memory host's raw values:
// what the copy gives the target and in which order, what it absorbs and what fails it; and the
// judgement over access lists as Linux keeps them.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "fake_platform.h"
#include "platform/forwarding_platform.h"
#include "protocols/attributes.h"
#include "protocols/names.h"

namespace kavro {
namespace {

using platform::FileHandle;
using platform::FolderHandle;
using platform::InfoResult;
using platform::IoResult;
using platform::OsError;
using protocols::FolderWriters;

// --- Access lists in their stored form: a header (version 2), then entries of tag,
// permissions and id, little-endian.

enum Tag : std::uint16_t {
    UserObject = 0x01,
    User = 0x02,
    GroupObject = 0x04,
    Group = 0x08,
    Mask = 0x10,
    Other = 0x20
};

// The field order lets a case write tag, permissions and, only where one is named, an id:
// {UserObject, 7} or {User, 6, 1001}.
struct AclEntry {
    std::uint16_t tag;
    std::uint16_t perm;  // r 4, w 2, x 1
    // All ones marks an entry that names no account or group.
    std::uint32_t id = 0xffffffff;
};

// Writes each value byte by byte, so neither the struct's padding nor the machine's byte order
// gets into the list. An entry takes 8 bytes: {User, 6, 1001} becomes 02 00 06 00 e9 03 00 00.
// Three entries make 4 + 24 = 28 bytes, and no entries leave the 4-byte header alone.
std::string access_list(std::initializer_list<AclEntry> entries) {
    // Spelled out as four characters, because a string made from a plain literal would end at its
    // first zero byte.
    std::string bytes{'\x02', '\0', '\0', '\0'};
    for (const AclEntry& e : entries) {
        for (int i = 0; i < 2; ++i)
            bytes.push_back(static_cast<char>(e.tag >> (8 * i)));
        for (int i = 0; i < 2; ++i)
            bytes.push_back(static_cast<char>(e.perm >> (8 * i)));
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<char>(e.id >> (8 * i)));
    }
    return bytes;
}

// The owner handed to the judgement in every case. A User entry with this id is the owner again
// and must not count as another writer, while 1001 stands for somebody else.
constexpr std::uint64_t Owner = 1000;

// The mode and the list go in; the three flags are what must come out.
struct WritersCase {
    const char* name;
    std::uint32_t mode;
    // Raw bytes, which may hold zeros; an empty string means that there is no list.
    std::string list;
    bool group;
    bool others;
    // Whether an account or group named by its id can write, as opposed to the owning group or
    // everyone else.
    bool listed;
};

// The minimal list of a file of mode 0755.
std::string plain_list() {
    // No Mask entry is needed here, since nobody is named by id.
    return access_list({{UserObject, 7}, {GroupObject, 5}, {Other, 5}});
}

class Writers : public ::testing::TestWithParam<WritersCase> {};

TEST_P(Writers, AreJudgedFromTheModeOrTheAccessList) {
    const WritersCase& c = GetParam();
    FolderWriters w = protocols::writers_by(Owner, c.mode, c.list);
    EXPECT_EQ(w.group, c.group);
    EXPECT_EQ(w.others, c.others);
    EXPECT_EQ(w.listed, c.listed);
    // Holds for the short and the torn list too: damage in the bytes is not reported as an error.
    EXPECT_EQ(w.error, OsError::none);
    // any() has to agree with the three flags, so that a caller may ask it alone.
    EXPECT_EQ(w.any(), c.group || c.others || c.listed);
}

// Write is bit 2, and the mask is applied with a bitwise and: a named user's 6 under mask 7 stays
// 6 and writes, under mask 5 it becomes 4 and does not. The owning group is masked in the same way
// (7 under 5 gives 5), but Other is not: its 6 still writes under mask 4. Without a list the mode
// decides, so 0775 gives the group write and 07555 gives it to no one. Three bytes are fewer than
// the header's four and fall back to the mode.
INSTANTIATE_TEST_SUITE_P(
    Cases, Writers,
    ::testing::Values(
        WritersCase{"ModeOwnerAlone", 0755, "", false, false, false},
        WritersCase{"ModeGroupWrites", 0775, "", true, false, false},
        WritersCase{"ModeOthersWrite", 0757, "", false, true, false},
        WritersCase{"ModeSetIdBitsWriteNothing", 07555, "", false, false, false},
        WritersCase{"ShortListIsNoList", 0775, std::string("\x02\0\0", 3), true, false, false},
        // Where there is a list, it decides; the mode is not read.
        WritersCase{"PlainList", 0777, plain_list(), false, false, false},
        WritersCase{"HeaderAloneNamesNoOne", 0777, access_list({}), false, false, false},
        WritersCase{"GroupObjectWrites", 0755,
                    access_list({{UserObject, 7}, {GroupObject, 7}, {Other, 5}}), true, false,
                    false},
        WritersCase{"GroupObjectMaskedOff", 0755,
                    access_list({{UserObject, 7}, {GroupObject, 7}, {Mask, 5}, {Other, 5}}), false,
                    false, false},
        WritersCase{"OtherWritesThroughAnyMask", 0755,
                    access_list({{UserObject, 7}, {GroupObject, 5}, {Mask, 4}, {Other, 6}}), false,
                    true, false},
        WritersCase{
            "NamedUserWrites", 0755,
            access_list(
                {{UserObject, 7}, {User, 6, 1001}, {GroupObject, 5}, {Mask, 7}, {Other, 5}}),
            false, false, true},
        WritersCase{
            "NamedUserMaskedOff", 0755,
            access_list(
                {{UserObject, 7}, {User, 6, 1001}, {GroupObject, 5}, {Mask, 5}, {Other, 5}}),
            false, false, false},
        WritersCase{
            "NamedUserThatIsTheOwnerNeverApplies", 0755,
            access_list(
                {{UserObject, 7}, {User, 7, Owner}, {GroupObject, 5}, {Mask, 7}, {Other, 5}}),
            false, false, false},
        WritersCase{
            "NamedGroupWrites", 0755,
            access_list({{UserObject, 7}, {GroupObject, 5}, {Group, 2, 50}, {Mask, 7}, {Other, 5}}),
            false, false, true},
        WritersCase{
            "NamedGroupMaskedOff", 0755,
            access_list({{UserObject, 7}, {GroupObject, 5}, {Group, 7, 50}, {Mask, 1}, {Other, 5}}),
            false, false, false},
        // The mask applies wherever it stands in the list.
        WritersCase{
            "MaskAfterTheEntries", 0755,
            access_list(
                {{UserObject, 7}, {User, 7, 1001}, {GroupObject, 7}, {Other, 5}, {Mask, 5}}),
            false, false, false},
        WritersCase{
            "ReadAndSearchAreNoWrite", 0755,
            access_list(
                {{UserObject, 7}, {User, 5, 1001}, {GroupObject, 4}, {Mask, 7}, {Other, 1}}),
            false, false, false},
        WritersCase{"TornLastEntryIsNotRead", 0755, plain_list() + std::string("\x20\0\x02", 3),
                    false, false, false},
        WritersCase{"UnknownTagsAreNotRead", 0755,
                    access_list({{UserObject, 7}, {0x40, 7, 1001}, {GroupObject, 5}, {Other, 5}}),
                    false, false, false}),
    [](const ::testing::TestParamInfo<WritersCase>& info) { return std::string(info.param.name); });

// --- Over the in-memory host ------------------------------------------------------------------

const char* const From = "BBS\\USERLIST.BBS";
const char* const To = "BBS\\KV000466.NEW";
// A std::string, so that it can be joined to the name of a call and also serve as a key among the
// extended attributes.
const std::string AccessList(platform::AccessListAttribute);

// The in-memory host with a user file, and the calls made on it by name, in order; a chosen
// call (the first of that name) fails with a chosen error instead of being made.
class RecordingHost final : public fuzzing::MemoryHostHolder, public platform::ForwardingPlatform {
  public:
    // MemoryHostHolder stands first among the bases and is therefore built first, so `memory`
    // exists by the time ForwardingPlatform is given it.
    explicit RecordingHost(fuzzing::FakeWorld& world)
        : MemoryHostHolder(world), ForwardingPlatform(memory) {}

    // Attribute calls carry the attribute's name after a space. A failed call is listed too, and
    // calls not overridden here, such as opening and closing, are not.
    std::vector<std::string> calls;
    // Must match an entry of `calls` exactly, attribute name included. Empty means that nothing is
    // to fail.
    std::string failing;
    OsError error = OsError::io;

    // Every override asks fails() first, so the call is on record either way and a failing one
    // does not reach the in-memory host.
    InfoResult query_file(FileHandle file) override {
        if (fails("query_file")) return {{}, error};
        return ForwardingPlatform::query_file(file);
    }
    InfoResult query_folder(FolderHandle folder) override {
        if (fails("query_folder")) return {{}, error};
        return ForwardingPlatform::query_folder(folder);
    }
    // The name is part of the recorded call, so a test can fail the read of one attribute and
    // leave the others working. A failed read reports 0 bytes.
    IoResult read_attribute(FileHandle file, std::string_view name, std::span<char> into) override {
        if (fails("read_attribute " + std::string(name))) return {0, error};
        return ForwardingPlatform::read_attribute(file, name, into);
    }
    IoResult list_attributes(FileHandle file, std::span<char> into) override {
        if (fails("list_attributes")) return {0, error};
        return ForwardingPlatform::list_attributes(file, into);
    }
    OsError set_attribute(FileHandle file, std::string_view name,
                          std::span<const char> value) override {
        if (fails("set_attribute " + std::string(name))) return error;
        return ForwardingPlatform::set_attribute(file, name, value);
    }
    OsError remove_attribute(FileHandle file, std::string_view name) override {
        if (fails("remove_attribute " + std::string(name))) return error;
        return ForwardingPlatform::remove_attribute(file, name);
    }
    // The ids are not recorded; whether the right ones were given shows in the target's attributes
    // after the copy.
    OsError set_owner(FileHandle file, std::uint64_t owner, std::uint64_t group) override {
        if (fails("set_owner")) return error;
        return ForwardingPlatform::set_owner(file, owner, group);
    }
    OsError set_mode(FileHandle file, std::uint32_t mode) override {
        if (fails("set_mode")) return error;
        return ForwardingPlatform::set_mode(file, mode);
    }

  private:
    // Records first and compares afterwards, so the failed call is the last entry if the code
    // under test stops there. With `failing` set to "query_file", a copy's first query fails and a
    // second would go through.
    bool fails(const std::string& call) {
        calls.push_back(call);
        if (call != failing) return false;
        // Makes the failure happen once, and lets a test see that it did happen: `failing` is
        // empty afterwards.
        failing.clear();
        return true;
    }
};

// Tests shape `source`, call copy(), then look at its result, at copied() and at host.calls.
class AttributeCopy : public ::testing::Test {
  protected:
    void SetUp() override {
        source.bytes = "the list";
        // Mode, owner, group, recovery record and extended attributes, in that order. Each differs
        // from the default target of copy(), so a part left out of the copy shows up in a
        // comparison.
        source.attributes = {0640, 1000, 50, "recovery record", {}};
        source.attributes.extended["user.comment"] = "kept";
        source.attributes.extended[AccessList] = access_list(
            {{UserObject, 6}, {User, 6, 1001}, {GroupObject, 4}, {Mask, 6}, {Other, 0}});
    }

    // The copy from the user file to a new file that has `target`'s attributes; the new file's
    // attributes are in `world.files[To]` afterwards.
    OsError copy(const testhost::Attributes& target = {0600, 0, 0, {}, {}}) {
        // Both files are put in place afresh, so a test must change `source` before it calls
        // copy(); later changes have no effect on that copy.
        world.files[From] = source;
        world.files[To] = {"", target};
        // The host works on what it loads from `world`; files changed there afterwards would not
        // be seen by the copy.
        host.memory.load();
        const FileHandle from = open(From);
        const FileHandle to = open(To);
        // Starts the record at the copy itself, so that tests can compare it whole.
        host.calls.clear();
        OsError e = protocols::copy_attributes(host, from, to);
        // Both files are closed whether the copy succeeded or not. Closing is not recorded, so the
        // last entry of `calls` is still the copy's own.
        static_cast<void>(host.close_file(from));
        static_cast<void>(host.close_file(to));
        // Has to come before copied() is read: until then `world` still has the target as it was
        // set up.
        host.memory.store();
        return e;
    }

    // Opens for reading and writing, since it serves the source and the target alike. The check is
    // an EXPECT because an ASSERT returns without a value and cannot stand in a function that
    // returns a handle.
    FileHandle open(const char* name) {
        platform::OpenResult r =
            host.open_file(protocols::resolve_name(host, name), platform::Access::read_write);
        EXPECT_EQ(r.error, OsError::none);
        return r.handle;
    }

    [[nodiscard]] const testhost::Attributes& copied() { return world.files[To].attributes; }

    // Declared before `host`, which is built on it and must be destroyed first.
    fuzzing::FakeWorld world;
    RecordingHost host{world};
    fuzzing::FakeWorld::File source;
};

TEST_F(AttributeCopy, GivesTheTargetEverythingInItsOrder) {
    ASSERT_EQ(copy(), OsError::none);
    EXPECT_EQ(copied(), source.attributes);
    // The access list before the owner changes (which could take the right to set it away),
    // the mode last (through the list's mask).
    const std::vector<std::string> expected{"query_file",
                                            "query_file",
                                            "read_attribute " + AccessList,
                                            "read_attribute " + AccessList,
                                            "set_attribute " + AccessList,
                                            "list_attributes",
                                            "read_attribute user.kavro.recovery",
                                            "read_attribute user.kavro.recovery",
                                            "set_attribute user.kavro.recovery",
                                            "read_attribute user.comment",
                                            "read_attribute user.comment",
                                            "set_attribute user.comment",
                                            "set_owner",
                                            "set_mode"};
    // Comparing the whole list pins the number of calls as well as their order. Each attribute is
    // read twice, once from either file, and set because the target does not have it yet.
    EXPECT_EQ(host.calls, expected);
}

// The target starts with a list that gives its group write access. Left in place, it would let in
// writers whom the source never allowed.
TEST_F(AttributeCopy, DropsAnInheritedListWhereTheSourceHasNone) {
    source.attributes.extended.erase(AccessList);
    testhost::Attributes inherited{0600, 0, 0, {}, {}};
    inherited.extended[AccessList] = access_list({{UserObject, 7}, {GroupObject, 7}, {Other, 0}});
    ASSERT_EQ(copy(inherited), OsError::none);
    EXPECT_EQ(copied(), source.attributes);
    EXPECT_FALSE(copied().extended.contains(AccessList));
}

TEST_F(AttributeCopy, NeitherSetsWhatTheTargetHasAlreadyNorTheOwnerItHas) {
    testhost::Attributes same = source.attributes;
    // The one difference between the two files, so that setting the mode is the only change left
    // to make.
    same.mode = 0600;
    ASSERT_EQ(copy(same), OsError::none);
    EXPECT_EQ(copied(), source.attributes);
    for (const std::string& call : host.calls) {
        EXPECT_FALSE(call.starts_with("set_attribute") || call == "set_owner") << call;
    }
    // The mode is set even when everything else was skipped.
    EXPECT_EQ(host.calls.back(), "set_mode");
}

// Without a list, a recovery record or other attributes on either side, the owner, the group and
// mode 0644 must still arrive.
TEST_F(AttributeCopy, NeedsNoAttributesWhereNeitherHasAny) {
    source.attributes = {0644, 1000, 50, {}, {}};
    ASSERT_EQ(copy(), OsError::none);
    EXPECT_EQ(copied(), source.attributes);
}

struct CopyFailure {
    const char* name;
    std::string call;
    // What the host answers. It can differ from the copy's result: a target that answers
    // `unsupported` to the list being set makes the copy fail with `access_denied`.
    OsError error;
    OsError result;  // none: absorbed
};

// AttributeCopy is already a test fixture, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class AttributeCopyFailure : public AttributeCopy,
                             public ::testing::WithParamInterface<CopyFailure> {};

TEST_P(AttributeCopyFailure, FailsTheCopyOrIsAbsorbed) {
    const CopyFailure& c = GetParam();
    // The copy asks for a removal only where the source has no list. The target has none here
    // either, and the call must still be made.
    if (c.call.starts_with("remove_attribute")) source.attributes.extended.erase(AccessList);
    host.failing = c.call;
    host.error = c.error;
    EXPECT_EQ(copy(), c.result);
    // Catches a misspelt call name, or a copy that no longer makes the call; an absorbed case
    // would otherwise pass without testing anything.
    EXPECT_TRUE(host.failing.empty()) << c.call << " was never made";
    if (c.result != OsError::none) {
        // Nothing after the failed call: the mode is the new file's own still.
        EXPECT_EQ(host.calls.back(), c.call);
        EXPECT_EQ(copied().mode, 0600u);
    } else {
        // An absorbed failure must not cut the copy short: it still gets to its last step and sets
        // 0640.
        EXPECT_EQ(copied().mode, source.attributes.mode);
    }
}

// The first call of a name fails, so "query_file" and the list's read fail on the source.
// Unsupported is absorbed when reading the list or the names, but not when setting the list: a
// target that cannot hold it would lose the source's restrictions.
INSTANTIATE_TEST_SUITE_P(
    Cases, AttributeCopyFailure,
    ::testing::Values(
        CopyFailure{"SourceUnknown", "query_file", OsError::io, OsError::io},
        CopyFailure{"SourceListUnreadable", "read_attribute " + AccessList, OsError::io,
                    OsError::io},
        CopyFailure{"SourceListTooBig", "read_attribute " + AccessList, OsError::no_space,
                    OsError::no_space},
        // A file system without access lists: there is none to copy, nor one inherited.
        CopyFailure{"SourceListUnsupported", "read_attribute " + AccessList, OsError::unsupported,
                    OsError::none},
        CopyFailure{"ListNotSet", "set_attribute " + AccessList, OsError::access_denied,
                    OsError::access_denied},
        CopyFailure{"ListNotKeptByTheTarget", "set_attribute " + AccessList, OsError::unsupported,
                    OsError::access_denied},
        CopyFailure{"InheritedListNotRemoved", "remove_attribute " + AccessList, OsError::io,
                    OsError::io},
        CopyFailure{"NamesUnreadable", "list_attributes", OsError::io, OsError::io},
        CopyFailure{"NoAttributesOnTheSource", "list_attributes", OsError::unsupported,
                    OsError::none},
        // An attribute this account cannot see is not copied; one too big fails the copy.
        CopyFailure{"AttributeNotVisible", "read_attribute user.comment", OsError::access_denied,
                    OsError::none},
        CopyFailure{"AttributeTooBig", "read_attribute user.comment", OsError::no_space,
                    OsError::no_space},
        CopyFailure{"AttributeNotSet", "set_attribute user.comment", OsError::no_space,
                    OsError::no_space},
        CopyFailure{"OwnerNotGiven", "set_owner", OsError::access_denied, OsError::access_denied},
        CopyFailure{"ModeNotGiven", "set_mode", OsError::io, OsError::io}),
    [](const ::testing::TestParamInfo<CopyFailure>& info) { return std::string(info.param.name); });

// --- The judgement of a held file or folder ---------------------------------------------------

class WriterJudgement : public AttributeCopy {};

TEST_F(WriterJudgement, AFileIsJudgedByItsListWhereItHasOne) {
    // Mode 0600 gives nobody else anything, so a true answer can only come from the list, where
    // user 1001 has 6 under mask 6.
    world.files[From] = {"", {0600, 1000, 50, {}, {}}};
    world.files[From].attributes.extended[AccessList] =
        access_list({{UserObject, 6}, {User, 6, 1001}, {GroupObject, 0}, {Mask, 6}, {Other, 0}});
    // No list here: the group's write bit, 0020, is what makes this file writable by others.
    world.files[To] = {"", {0620, 1000, 50, {}, {}}};
    host.memory.load();
    const FileHandle listed = open(From);
    const FileHandle by_mode = open(To);
    EXPECT_TRUE(protocols::writable_by_others(host, listed));
    EXPECT_TRUE(protocols::writable_by_others(host, by_mode));
    // A list that cannot be read leaves the mode to judge; a file that cannot be examined is
    // taken to be writable.
    host.failing = "read_attribute " + AccessList;
    // The same file now gets the opposite answer, from its mode 0600. This call uses up the
    // failure, so the next one has to be set anew.
    EXPECT_FALSE(protocols::writable_by_others(host, listed));
    host.failing = "query_file";
    EXPECT_TRUE(protocols::writable_by_others(host, by_mode));
}

TEST_F(WriterJudgement, AFolderThatCannotBeExaminedHasEveryWriter) {
    host.memory.load();
    platform::HostName leaf;
    platform::FolderResult folder =
        protocols::open_folder_of(host, protocols::resolve_name(host, From), leaf);
    // An ASSERT, because the rest of the test needs a valid folder handle.
    ASSERT_EQ(folder.error, OsError::none);
    // The in-memory host's folders are their owner's alone.
    EXPECT_FALSE(protocols::folder_writable_by_others(host, folder.folder));
    host.failing = "query_folder";
    FolderWriters w = protocols::folder_writers(host, folder.folder);
    EXPECT_EQ(w.error, OsError::io);
    // All three flags are set beside the error, so a caller that looks only at the flags still
    // takes the folder to be writable.
    EXPECT_TRUE(w.group && w.others && w.listed);
}

// --- Windows' security descriptors, self-relative --------------------------------------------

std::string descriptor(std::uint16_t control, std::uint32_t owner_at, const std::string& rest) {
    // Revision 1, a zero byte, then the control word with its low byte first: 0x8004 becomes 04
    // 80.
    std::string d{'\x01', '\0', static_cast<char>(control), static_cast<char>(control >> 8)};
    // The offsets of owner, group and the two access lists; all but the owner's stay 0, for
    // absent. The header is 4 + 4 * 4 = 20 bytes, so `rest` begins at offset 20.
    for (std::uint32_t field : {owner_at, 0u, 0u, 0u}) {
        for (int i = 0; i < 4; ++i)
            d.push_back(static_cast<char>(field >> (8 * i)));
    }
    return d + rest;
}

// S-1-5-32-544: revision 1, two parts, authority 5.
const std::string Sid("\x01\x02\0\0\0\0\0\x05\x20\0\0\0\x20\x02\0\0", 16);

// An owner is returned only if the descriptor is self-relative (bit 0x8000), its offset is not 0
// and the whole SID lies within the bytes. Every other case gives an empty result.
TEST(DescriptorOwner, IsFoundOnlyWhereTheDescriptorHoldsItWhole) {
    const std::string whole = descriptor(0x8004, 20, Sid);
    EXPECT_EQ(std::string_view(protocols::descriptor_owner(whole).data(),
                               protocols::descriptor_owner(whole).size()),
              Sid);
    // Four filler bytes put the SID at 24, which shows that the offset is followed and the SID is
    // not just taken from behind the header.
    const std::string later = descriptor(0x8004, 24, std::string(4, '\x7f') + Sid);
    EXPECT_EQ(protocols::descriptor_owner(later).size(), Sid.size());
    EXPECT_TRUE(protocols::descriptor_owner(descriptor(0x8004, 0, Sid)).empty()) << "no owner";
    EXPECT_TRUE(protocols::descriptor_owner(descriptor(0x0004, 20, Sid)).empty())
        << "offsets that are pointers";
    // The SID needs 8 + 2 * 4 = 16 bytes, and one is missing.
    EXPECT_TRUE(protocols::descriptor_owner(descriptor(0x8004, 20, Sid.substr(0, 15))).empty())
        << "a SID cut short";
    // The descriptor is 20 + 16 = 36 bytes long, so offset 200 lies outside it.
    EXPECT_TRUE(protocols::descriptor_owner(descriptor(0x8004, 200, Sid)).empty())
        << "an owner past the end";
    EXPECT_TRUE(protocols::descriptor_owner(whole.substr(0, 19)).empty()) << "a torn header";
}

}  // namespace
}  // namespace kavro
