// User records as the board stores them, made for tests: the black-box runs, the walks and the
// fuzz targets all build their boards from here.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace kavro::testing {

inline constexpr std::size_t RecordBytes = 152;

inline std::uint16_t pack_date(int year, int month, int day) {
    return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

// The packed date `age` days before the given date.
inline std::uint16_t pack_days_before(int year, int month, int day, int age) {
    using namespace std::chrono;
    year_month_day d{sys_days{std::chrono::year{year} / month / day} - days{age}};
    return pack_date(static_cast<int>(d.year()), static_cast<int>(static_cast<unsigned>(d.month())),
                     static_cast<int>(static_cast<unsigned>(d.day())));
}

// A 152-byte record with the name blank-padded to 41 bytes, the last call on the given date and
// every other byte set from `fill`, so misplaced bytes show.
inline std::string make_record(const std::string& name, std::uint16_t last_call, char fill = 'x') {
    std::string r(RecordBytes, fill);
    std::string padded = name.substr(0, 41);
    padded.resize(41, ' ');
    r.replace(0, 41, padded);
    r[128] = static_cast<char>(last_call & 0xFF);
    r[129] = static_cast<char>(last_call >> 8);
    return r;
}

inline std::string make_record(const std::string& name, int year, int month, int day,
                               char fill = 'x') {
    return make_record(name, pack_date(year, month, day), fill);
}

// A record whose last call was `age` days before 15 March 1991, the runs' fixed today.
inline std::string aged_record(const std::string& name, int age, char fill = 'x') {
    return make_record(name, pack_days_before(1991, 3, 15, age), fill);
}

}  // namespace kavro::testing
