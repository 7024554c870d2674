/*
 * Pins down fixed text and byte layouts by comparing exact results: number fields, the
 * 32-character file spec, the user record, run file names and failure reports. The tests share no
 * state. Small helpers turn what the code under test writes into a caller's buffer into strings,
 * blanks included, so a change in width, padding or order fails here.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <string>

#include "console/console.h"
#include "console/input.h"
#include "driver/run.h"
#include "failure/failure.h"
#include "userfile/open_user.h"
#include "userfile/record.h"
#include "userfile/run_files.h"

namespace kavro {
namespace {

std::string int_text(std::int32_t value, int width) {
    char out[32];
    // What int_field returns bounds the text, so the buffer needs no terminating NUL.
    return {out, console::int_field(value, width, out)};
}

TEST(IntField, RightJustifiesOrFillsWithAsterisks) {
    struct Case {
        std::int32_t value;
        int width;
        std::string text;
    };
    // A sign takes a column: -99999 just fills six, while -100000 needs seven and gives six
    // asterisks, never a cut number.
    const Case cases[] = {
        {0, 4, "   0"},
        {57, 4, "  57"},
        {9999, 4, "9999"},
        {10000, 4, "****"},
        {-5, 6, "    -5"},
        {-99999, 6, "-99999"},
        {-100000, 6, "******"},
        {99999, 5, "99999"},
        {100000, 5, "*****"},
        {7, 2, " 7"},
        {1991, 4, "1991"},
        {-2147483647 - 1, 11, "-2147483648"},
        {2147483647, 11, " 2147483647"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(int_text(c.value, c.width), c.text) << c.value;
    char out[16];
    EXPECT_EQ(std::string(out, console::free_int_field(57, out)), "         57");
}

std::string spec_text(const std::string& answer) {
    driver::DirectoryAnswer a;
    a.fill(' ');
    // An answer longer than the array is cut here, before compose_file_spec sees it.
    std::copy_n(answer.begin(), std::min(answer.size(), a.size()), a.begin());
    driver::FileSpec s = driver::compose_file_spec(a);
    return {s.begin(), s.end()};
}

TEST(ComposeFileSpec, AppendsTheFileNameWithinThirtyTwoCharacters) {
    auto pad = [](std::string s) {
        s.resize(32, ' ');
        return s;
    };
    EXPECT_EQ(spec_text(""), pad("USERLIST.BBS"));
    EXPECT_EQ(spec_text("   "), pad("USERLIST.BBS"));
    EXPECT_EQ(spec_text("C:\\BBS"), pad("C:\\BBS\\USERLIST.BBS"));
    // The separator is added even after a trailing backslash, hence two.
    EXPECT_EQ(spec_text("C:\\BBS\\"), pad("C:\\BBS\\\\USERLIST.BBS"));
    EXPECT_EQ(spec_text("  lead in"), pad("  lead in\\USERLIST.BBS"));
    EXPECT_EQ(spec_text("\t"), pad("\t\\USERLIST.BBS"));  // only the blank is trimmed
    // 25 characters and the separator leave 6 of 32 for the name, so USERLI; 19 + 1 + 12 fits
    // exactly.
    EXPECT_EQ(spec_text(std::string(25, 'd')), std::string(25, 'd') + "\\USERLI");
    EXPECT_EQ(spec_text(std::string(19, 'd')), std::string(19, 'd') + "\\USERLIST.BBS");
    EXPECT_EQ(spec_text(std::string(20, 'd')), std::string(20, 'd') + "\\USERLIST.BB");
    EXPECT_EQ(spec_text(std::string(32, 'd')), std::string(32, 'd'));
}

TEST(UserRecord, CarriesEveryByteAndReadsTheDateLittleEndian) {
    char bytes[userfile::RecordLength];
    // Each byte starts as its own offset, so a field's first value shows where it begins: field2
    // at 41, field7 at 119.
    std::iota(bytes, bytes + sizeof bytes, 0);
    // The low byte comes first. 0x9F has its top bit set, so a sign-extending read would spoil
    // 0x159F.
    bytes[128] = static_cast<char>(0x9F);
    bytes[129] = 0x15;
    userfile::UserRecord r;
    userfile::load_record(bytes, r);
    EXPECT_EQ(userfile::last_call_date(r), 0x159F);
    EXPECT_EQ(r.name[40], 40);
    EXPECT_EQ(r.field2[0], 41);
    EXPECT_EQ(r.field7[0], 119);
    EXPECT_EQ(r.field20[3], static_cast<char>(151));
    char back[userfile::RecordLength];
    userfile::store_record(r, back);
    EXPECT_EQ(std::string(back, sizeof back), std::string(bytes, sizeof bytes));
}

TEST(CandidateName, UsesTheSixLowestDigitsAndLettersTheThirdPlace) {
    userfile::RunName name;
    // The string copies each result at once, as the next call writes to the same buffer.
    auto make = [&](const userfile::RunFileKind& kind, std::uint32_t process, int index) {
        return std::string(userfile::run_file_name(kind, process, index, name));
    };
    EXPECT_EQ(make(userfile::ScratchKind, 466, 0), "ZZ000466");
    // Index 1 to 26 puts a to z in place of the first of the six digits, leaving five of the
    // process number.
    EXPECT_EQ(make(userfile::ScratchKind, 466, 1), "ZZa00466");
    EXPECT_EQ(make(userfile::ScratchKind, 466, 2), "ZZb00466");
    EXPECT_EQ(make(userfile::ScratchKind, 466, 26), "ZZz00466");
    EXPECT_EQ(make(userfile::ScratchKind, 1234567, 0), "ZZ234567");
    EXPECT_EQ(make(userfile::ScratchKind, 4294967295u, 0), "ZZ967295");
    EXPECT_EQ(make(userfile::NewListKind, 466, 0), "KV000466.NEW");
    EXPECT_EQ(make(userfile::RecoveryPartKind, 466, 3), "KVc00466.RCV");
}

TEST(FailureReport, IsLineEndTextNumberWordTargetAndEmptyLine) {
    char out[failure::MaxReportLength];
    std::size_t n = failure::format_report(6101, failure::OperationWord::read, "CON", out);
    EXPECT_EQ(std::string(out, n), "\r\nrun-time error F6101: READ(CON)\r\n\r\n");
    n = failure::format_report(6422, failure::OperationWord::rewind, "ZZ000466", out);
    EXPECT_EQ(std::string(out, n), "\r\nrun-time error F6422: REWIND(ZZ000466)\r\n\r\n");
    // The word brings its own colon and opening parenthesis.
    EXPECT_EQ(failure::operation_text(failure::OperationWord::open), ": OPEN(");
    EXPECT_EQ(failure::operation_text(failure::OperationWord::write), ": WRITE(");
    EXPECT_EQ(failure::operation_text(failure::OperationWord::close), ": CLOSE(");
}

}  // namespace
}  // namespace kavro
