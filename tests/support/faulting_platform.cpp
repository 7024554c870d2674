/*
 * Keeps the tables that turn a host name or handle back into the name the run used, so that a
 * counted call can be reported in the run's own terms.
 */
#include "faulting_platform.h"

namespace kavro::testhost {

namespace {

std::string bytes_of(const HostName& name) {
    return {name.bytes().data(), name.bytes().size()};
}

}  // namespace

std::string FaultingPlatform::target_name(const Subject& subject) const {
    switch (subject.kind) {
        case Subject::Kind::console:
            return "CON";
        case Subject::Kind::output:
            return "output";
        case Subject::Kind::error:
            return "error";
        case Subject::Kind::account:
            return "account";
        case Subject::Kind::name: {
            std::string bytes = bytes_of(*subject.name);
            auto it = run_names_.find(bytes);
            return it == run_names_.end() ? bytes : it->second;
        }
        case Subject::Kind::file: {
            auto it = file_names_.find(subject.handle);
            return it == file_names_.end() ? "?" : it->second;
        }
        case Subject::Kind::folder: {
            auto it = folder_names_.find(subject.handle);
            return it == folder_names_.end() ? "?" : it->second;
        }
    }
    return "?";
}

// A name met again takes the latest spelling; the name is returned so that overrides can pass it
// straight on.
HostName FaultingPlatform::remember(HostName name, std::string_view run_name) {
    run_names_[bytes_of(name)] = std::string(run_name);
    return name;
}

// Called before the close is made, since the host may give the same number to the next file
// opened. A kind other than file is erased from the folder names.
void FaultingPlatform::forget(const Subject& subject) {
    (subject.kind == Subject::Kind::file ? file_names_ : folder_names_).erase(subject.handle);
}

}  // namespace kavro::testhost
