// The one forwarding base of the test hosts (the injecting build, the fuzz targets' host): it
// counts every call of the seam that can fail, fails, crashes or holds the chosen one, names
// what each call is made on as the run named it, and tells the host deriving from it of every
// call. The calls come from seam_calls.h, so nothing here is written once per call.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/forwarding_platform.h"
#include "platform/platform.h"
#include "protocols/names.h"
#include "seam_calls.h"

namespace kavro::testhost {

using platform::Access;
using platform::Account;
using platform::AccountFile;
using platform::AccountResult;
using platform::Exposure;
using platform::FileHandle;
using platform::FolderHandle;
using platform::FolderResult;
using platform::FolderVisitor;
using platform::HostName;
using platform::InfoResult;
using platform::IoResult;
using platform::LeaseHold;
using platform::LeaseState;
using platform::Links;
using platform::NameLookup;
using platform::OpenResult;
using platform::OsError;
using platform::ProcessIds;
using platform::StdStream;
using platform::VolumeResult;

// What a call is made on.
struct Subject {
    enum class Kind : std::uint8_t { console, output, error, name, file, folder, account };
    Kind kind = Kind::console;
    const HostName* name = nullptr;
    std::intptr_t handle = -1;

    static Subject console() { return {}; }
    static Subject of(StdStream stream) {
        return {stream == StdStream::error ? Kind::error : Kind::output};
    }
    static Subject of(const HostName& name) { return {Kind::name, &name}; }
    static Subject of(FileHandle file) { return {Kind::file, nullptr, file.host()}; }
    static Subject of(FolderHandle folder) { return {Kind::folder, nullptr, folder.host()}; }
    static Subject account() { return {Kind::account}; }
};

// Which call is chosen, and what becomes of it.
struct Injection {
    enum class Mode : std::uint8_t {
        pass,   // every call goes through
        fail,   // the chosen call fails with `error`
        crash,  // the run ends at the chosen call, before it is made, with nothing cleaned up
        hold,   // the host holds the run at the chosen call, then makes it
    };
    Mode mode = Mode::pass;
    std::uint64_t at = 0;  // counted from 1
    OsError error = OsError::io;
    // Further calls that fail in the same run, and how: a host that refuses more than once.
    std::map<std::uint64_t, OsError> also_failing{};
};

// A failed call's answer: no handle, nothing read or written, the error as the host would give
// it (a query's failure is then read as the run reads the host's); a lease check that it was
// broken and taken away: the answer a run must be most careful with.
template <class Result>
Result failure_of(Call /*call*/, OsError error) {
    if constexpr (std::is_same_v<Result, OsError>) {
        return error;
    } else if constexpr (std::is_same_v<Result, platform::LeaseState>) {
        return {true, platform::LeaseLevel::none, false};
    } else {
        Result r{};
        r.error = error;
        return r;
    }
}

class FaultingPlatform : public platform::ForwardingPlatform {
  public:
    enum class Fate : std::uint8_t { passed, failed, crashed, held };

    FaultingPlatform(platform::Platform& target, Injection injection)
        : ForwardingPlatform(target), injection_(injection) {}

    void inject(Injection injection) { injection_ = injection; }
    [[nodiscard]] const Injection& injection() const { return injection_; }
    // Counted calls so far.
    [[nodiscard]] std::uint64_t calls() const { return count_; }

    // The run's name for what a call is made on: a file by the name the run gave it (its real
    // name and the parts it splits into name it too), a folder by the file it was opened for, the
    // console "CON", the output streams "output" and "error". A name
    // never given is shown as its bytes, a handle never seen as "?".
    [[nodiscard]] std::string target_name(const Subject& subject) const;

#define KAVRO_COUNTED_CALL(call_name, Result, parameters, arguments, subject, failure) \
    Result call_name parameters override {                                             \
        return counted<Result>(Call::call_name, subject, Failure::failure,             \
                               [&] { return target().call_name arguments; });          \
    }
    KAVRO_SEAM_CALLS(KAVRO_COUNTED_CALL)
#undef KAVRO_COUNTED_CALL

    // The run's names are resolved here, over the target's own calls, so that each is known by
    // the run's spelling and the walk of a name's parts (protocols/names.h) is neither counted
    // nor failed, as a name resolution is not.
    NameLookup name_lookup() override {
        return NameLookup::native;
    }
    HostName native_name(std::string_view name) override {
        return remember(protocols::resolve_trimmed(target(), name), name);
    }
    HostName real_name(const HostName& name) override {
        return remember(ForwardingPlatform::real_name(name), target_name(Subject::of(name)));
    }
    bool split_name(const HostName& name, HostName& folder, HostName& leaf) override {
        const bool split = ForwardingPlatform::split_name(name, folder, leaf);
        const std::string run_name = target_name(Subject::of(name));
        remember(folder, run_name);
        remember(leaf, run_name);
        return split;
    }
    HostName leaf_name(std::string_view leaf) override {
        return remember(ForwardingPlatform::leaf_name(leaf), leaf);
    }
    HostName path_name(std::string_view path) override {
        return remember(ForwardingPlatform::path_name(path), path);
    }

  protected:
    // Told of every counted call before it is made (or failed, or the run ends there).
    virtual void note(std::uint64_t /*index*/, Call /*call*/, const Subject& /*subject*/,
                      Fate /*fate*/) {}
    // At the call chosen to crash: ends the run there and then.
    [[noreturn]] virtual void crash() = 0;
    // At the call chosen to hold: returns when the call is to be made.
    virtual void hold() {}

  private:
    enum class Failure : std::uint8_t { refused, released };

    template <class Result, class Forward>
    Result counted(Call call, const Subject& subject, Failure failure, Forward forward) {
        const std::uint64_t index = ++count_;
        const bool chosen = index == injection_.at;
        Fate fate = Fate::passed;
        OsError error = injection_.error;
        if (chosen && injection_.mode == Injection::Mode::fail) fate = Fate::failed;
        if (auto also = injection_.also_failing.find(index);
            also != injection_.also_failing.end()) {
            fate = Fate::failed;
            error = also->second;
        }
        if (chosen && injection_.mode == Injection::Mode::crash) fate = Fate::crashed;
        if (chosen && injection_.mode == Injection::Mode::hold) fate = Fate::held;
        note(index, call, subject, fate);
        if (fate == Fate::crashed) crash();
        if (fate == Fate::held) hold();
        if (call == Call::close_file || call == Call::close_folder) forget(subject);
        if (fate == Fate::failed && failure == Failure::refused) {
            return failure_of<Result>(call, error);
        }
        Result result = forward();
        named(subject, result);
        return fate == Fate::failed ? failure_of<Result>(call, error) : result;
    }

    // What a call made takes its name from what it was made on.
    template <class Result>
    void named(const Subject& subject, const Result& result) {
        if constexpr (std::is_same_v<Result, OpenResult>) {
            if (result.error == OsError::none)
                file_names_[result.handle.host()] = target_name(subject);
        } else if constexpr (std::is_same_v<Result, FolderResult>) {
            if (result.error == OsError::none)
                folder_names_[result.folder.host()] = target_name(subject);
        }
    }

    HostName remember(HostName name, std::string_view run_name);
    void forget(const Subject& subject);

    Injection injection_;
    std::uint64_t count_ = 0;
    std::map<std::string, std::string, std::less<>> run_names_;  // host name bytes: the run's
    std::map<std::intptr_t, std::string> file_names_;
    std::map<std::intptr_t, std::string> folder_names_;
};

}  // namespace kavro::testhost
