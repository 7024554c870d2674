#include "protocols/accounts.h"

#include <array>
#include <string_view>
#include <vector>

namespace kavro::protocols {
namespace {

using platform::Account;
using platform::AccountFile;
using platform::AccountResult;
using platform::IoResult;
using platform::OsError;

// Far beyond any real account file; a file that grows past it is refused, not read forever.
constexpr std::size_t LargestFile = std::size_t{1} << 28;

// The whole file, read again into more room until it fits.
OsError read_whole(platform::Platform& host, AccountFile file, std::vector<char>& content) {
    content.resize(std::size_t{1} << 16);
    for (;;) {
        IoResult got = host.read_account_file(file, content);
        if (got.error == OsError::none) {
            content.resize(got.count);
            return OsError::none;
        }
        if (got.error != OsError::no_space || content.size() >= LargestFile) return got.error;
        content.resize(content.size() * 2);
    }
}

// The colon-separated fields of one line of the accounts or groups file.
std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> fields;
    for (;;) {
        std::size_t colon = line.find(':');
        fields.push_back(line.substr(0, colon));
        if (colon == std::string_view::npos) return fields;
        line.remove_prefix(colon + 1);
    }
}

// A whole decimal number of at most ten digits.
bool number_of(std::string_view text, std::uint32_t& value) {
    if (text.empty() || text.size() > 10) return false;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v > 0xFFFFFFFFu) return false;
    value = static_cast<std::uint32_t>(v);
    return true;
}

bool set_name(Account& account, std::string_view name) {
    if (name.empty() || name.size() > Account::MaxName) return false;
    account.name_length = name.copy(account.name.data(), account.name.size());
    return true;
}

template <class Visit>
void each_line(std::string_view content, Visit visit) {
    while (!content.empty()) {
        std::size_t end = content.find('\n');
        std::string_view line = content.substr(0, end);
        if (!line.empty() && line.front() != '#') visit(line);
        if (end == std::string_view::npos) break;
        content.remove_prefix(end + 1);
    }
}

}  // namespace

AccountResult find_account(platform::Platform& host, std::uint32_t id) {
    AccountResult record = host.account_record(id);
    if (record.error != OsError::unsupported) return record;
    return account_in_files(host, id);
}

AccountResult account_in_files(platform::Platform& host, std::uint32_t id) {
    AccountResult r;
    std::vector<char> passwd;
    if (OsError e = read_whole(host, AccountFile::accounts, passwd); e != OsError::none)
        return {{}, e};
    bool found = false;
    each_line(std::string_view(passwd.data(), passwd.size()), [&](std::string_view line) {
        std::vector<std::string_view> f = fields_of(line);
        std::uint32_t uid = 0;
        std::uint32_t gid = 0;
        if (found || f.size() < 4 || !number_of(f[2], uid) || uid != id || !number_of(f[3], gid) ||
            !set_name(r.account, f[0])) {
            return;
        }
        r.account.id = uid;
        r.account.group = gid;
        found = true;
    });
    if (!found) return {{}, OsError::not_found};
    std::vector<char> group;
    if (OsError e = read_whole(host, AccountFile::groups, group); e != OsError::none)
        return {{}, e};
    r.account.groups_listed = true;
    each_line(std::string_view(group.data(), group.size()), [&](std::string_view line) {
        std::vector<std::string_view> f = fields_of(line);
        std::uint32_t gid = 0;
        if (f.size() < 4 || !number_of(f[2], gid) || gid == r.account.group) return;
        std::string_view members = f[3];
        while (!members.empty()) {
            std::size_t comma = members.find(',');
            if (members.substr(0, comma) == r.account.name_view() &&
                r.account.group_count < Account::MaxGroups) {
                r.account.groups[r.account.group_count++] = gid;
                return;
            }
            if (comma == std::string_view::npos) break;
            members.remove_prefix(comma + 1);
        }
    });
    return r;
}

OsError become_account(platform::Platform& host, const Account& account) {
    OsError e = OsError::none;
    if (account.groups_listed) {
        std::array<std::uint32_t, Account::MaxGroups + 1> groups{account.group};
        for (std::size_t i = 0; i < account.group_count; ++i)
            groups[i + 1] = account.groups[i];
        e = host.set_groups({groups.data(), account.group_count + 1});
    } else {
        e = host.take_account_groups(account);
    }
    if (e != OsError::none) return e;
    if ((e = host.set_group_ids(account.group)) != OsError::none) return e;
    if ((e = host.set_user_ids(account.id)) != OsError::none) return e;
    platform::ProcessIds ids = host.process_ids();
    if (ids.error != OsError::none) return OsError::access_denied;
    for (std::size_t i = 0; i < ids.user.size(); ++i) {
        if (ids.user[i] != account.id || ids.group[i] != account.group)
            return OsError::access_denied;
    }
    // The rights given up must stay given up: with every id the account's, only a right kept
    // beside them could take root's back.
    if (account.id != 0 && (host.set_user_ids(0) == OsError::none ||
                            (account.group != 0 && host.set_group_ids(0) == OsError::none))) {
        return OsError::access_denied;
    }
    return OsError::none;
}

}  // namespace kavro::protocols
