// The answer for too many: the largest day count that keeps at most 1000 users.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "driver/purge.h"
#include "userfile/record.h"

namespace kavro::nightly {

// The 1000 smallest ages among records 2 onward: with a day count D, such a record stays when
// its age is below D, so the largest D that keeps at most 1000 (record 1 among them) is the
// 1000th smallest age.
struct SmallestAges {
    std::array<std::int32_t, userfile::MaxKeptRecords> ages{};
    std::size_t count = 0;
    void note(std::int32_t age) {
        if (count < ages.size()) {
            ages[count++] = age;
            std::push_heap(ages.begin(), ages.begin() + static_cast<std::ptrdiff_t>(count));
        } else if (age < ages.front()) {
            std::pop_heap(ages.begin(), ages.end());
            ages.back() = age;
            std::push_heap(ages.begin(), ages.end());
        }
    }
    [[nodiscard]] bool full() const { return count == ages.size(); }
    [[nodiscard]] std::int32_t largest() const { return ages.front(); }
};

// The pass's ages of records 2 onward, kept or not, noted as it decides.
class AgesWatch : public driver::PurgeWatch {
  public:
    void kept(std::int32_t record, const userfile::UserRecord& /*user*/,
              std::int32_t age) override {
        if (record > 1) smallest_.note(age);
    }
    void deleted(std::int32_t record, const userfile::UserRecord& /*user*/,
                 std::int32_t age) override {
        if (record > 1) smallest_.note(age);
    }
    [[nodiscard]] const SmallestAges& smallest() const { return smallest_; }

  private:
    SmallestAges smallest_;
};

// For the run's message: the day count to use instead, where there is one.
inline std::string fitting_text(const SmallestAges& smallest) {
    if (smallest.full() && smallest.largest() >= 1) {
        return "; the largest day count that keeps at most 1000 is " +
               std::to_string(smallest.largest());
    }
    return "; no day count keeps at most 1000";
}

}  // namespace kavro::nightly
