/*
 * Keeps two views of a disk, what the run sees now and what is durable, together with the ordered
 * changes that lie between them. A change is applied to the present view and queued: data changes
 * with their file, folder changes in one list shared by all folders. A sync brings the durable
 * view up to date and drops the queued changes it covers. For a power cut, `crash_states` picks
 * combinations of kept and lost changes, and `state` builds a disk from each by replaying the kept
 * folder changes on the durable entries and choosing an image for each file reached.
 */
#include "disk_model.h"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace kavro::testhost {

namespace {

// Writes as a file does at an offset: a gap before `at` is filled with zeros. Two bytes put at 5
// into a three-byte file leave seven bytes, with 3 and 4 zero.
void put(std::string& bytes, std::uint64_t offset, std::string_view data) {
    const auto at = static_cast<std::size_t>(offset);
    if (bytes.size() < at + data.size()) bytes.resize(at + data.size(), '\0');
    bytes.replace(at, data.size(), data);
}

}  // namespace

// The changing calls look files up here, so an id that was not added or created throws
// std::logic_error instead of making a new file.
DiskModel::File& DiskModel::file_of(NodeId file) {
    auto it = files_.find(file);
    if (it == files_.end()) throw std::logic_error("no file #" + std::to_string(file));
    return it->second;
}

DiskModel::Folder& DiskModel::folder_of(NodeId folder) {
    auto it = folders_.find(folder);
    if (it == folders_.end()) throw std::logic_error("no folder #" + std::to_string(folder));
    return it->second;
}

void DiskModel::add_folder(NodeId folder) {
    // A folder already known keeps its entries.
    folders_.try_emplace(folder);
}

void DiskModel::add_file(NodeId file, FileImage image) {
    // No durable image and nothing pending means that `now` is itself the durable content.
    files_[file] = File{std::nullopt, std::move(image), {}};
}

// Enters the name in both views, so nothing is pending for it. The folder has to be added first.
void DiskModel::add_entry(NodeId folder, std::string_view leaf, NodeId node) {
    Folder& f = folder_of(folder);
    f.durable[std::string(leaf)] = node;
    f.now[std::string(leaf)] = node;
}

// --- Changes --------------------------------------------------------------------------------

bool DiskModel::apply(Entries& entries, const FolderChange& change) {
    // Works on whichever entries it is given: the present ones as a change is made, the durable
    // ones at a folder sync, or a copy while a crash state is built. False means that the change
    // could not be made and the entries are untouched.
    switch (change.kind) {
        case FolderChange::Kind::create:
            return entries.emplace(change.a, change.node).second;
        case FolderChange::Kind::rename: {
            auto from = entries.find(change.a);
            if (from == entries.end()) return false;
            // The node is copied out before the erase, which invalidates the iterator. An entry
            // already at the target name is replaced.
            NodeId node = from->second;
            entries.erase(from);
            entries[change.b] = node;
            return true;
        }
        case FolderChange::Kind::exchange: {
            auto a = entries.find(change.a);
            auto b = entries.find(change.b);
            if (a == entries.end() || b == entries.end()) return false;
            std::swap(a->second, b->second);
            return true;
        }
        case FolderChange::Kind::unlink:
            return entries.erase(change.a) != 0;
    }
    return false;
}

// Only the entry becomes pending here. The file starts out empty with nothing to sync, so in a
// state where its entry survives but its later writes are lost, it is an empty file with these
// attributes.
void DiskModel::create(NodeId folder, std::string_view leaf, NodeId file, Attributes attributes) {
    FolderChange change{FolderChange::Kind::create, folder, std::string(leaf), {}, file};
    if (!apply(folder_of(folder).now, change)) {
        throw std::logic_error("create over " + std::string(leaf));
    }
    // The new file's own attributes come with it; only later changes of them wait for a sync.
    files_[file] = File{std::nullopt, FileImage{{}, attributes}, {}};
    pending_.push_back(std::move(change));
}

void DiskModel::before_change(File& file) {
    // Only the first change after a sync takes the copy; a later one must not overwrite it with
    // content that is itself unsynced. It has to run before `now` is altered.
    if (!file.durable) file.durable = file.now;
}

void DiskModel::write(NodeId file, std::uint64_t offset, std::string_view bytes) {
    File& f = file_of(file);
    before_change(f);
    put(f.now.bytes, offset, bytes);
    // The bytes are queued as well as applied, because the torn images need to know the place,
    // size and order of the separate writes.
    f.pending.push_back({DataChange::Kind::write, offset, std::string(bytes), {}});
}

void DiskModel::resize(NodeId file, std::uint64_t size) {
    File& f = file_of(file);
    before_change(f);
    f.now.bytes.resize(static_cast<std::size_t>(size), '\0');
    // For a resize, the offset field carries the new size.
    f.pending.push_back({DataChange::Kind::resize, size, {}, {}});
}

void DiskModel::set_attributes(NodeId file, Attributes attributes) {
    File& f = file_of(file);
    before_change(f);
    f.now.attributes = attributes;
    f.pending.push_back({DataChange::Kind::attributes, 0, {}, attributes});
}

void DiskModel::sync(NodeId file) {
    File& f = file_of(file);
    // Without a durable copy, `durable_image` answers with `now`, so dropping the copy is what
    // makes the present content durable. Pending folder changes are left alone, the file's own
    // creation among them.
    f.durable.reset();
    f.pending.clear();
}

void DiskModel::rename(NodeId folder, std::string_view from, std::string_view to) {
    FolderChange change{FolderChange::Kind::rename, folder, std::string(from), std::string(to), 0};
    // Applied before it is queued, so a change that throws leaves neither the entries nor the
    // queue altered.
    if (!apply(folder_of(folder).now, change)) {
        throw std::logic_error("rename of missing " + std::string(from));
    }
    pending_.push_back(std::move(change));
}

void DiskModel::exchange(NodeId folder, std::string_view a, std::string_view b) {
    FolderChange change{FolderChange::Kind::exchange, folder, std::string(a), std::string(b), 0};
    if (!apply(folder_of(folder).now, change)) {
        throw std::logic_error("exchange of missing " + std::string(a));
    }
    pending_.push_back(std::move(change));
}

void DiskModel::unlink(NodeId folder, std::string_view leaf) {
    FolderChange change{FolderChange::Kind::unlink, folder, std::string(leaf), {}, 0};
    if (!apply(folder_of(folder).now, change)) {
        throw std::logic_error("unlink of missing " + std::string(leaf));
    }
    pending_.push_back(std::move(change));
}

void DiskModel::make_folder(NodeId folder, std::string_view leaf, NodeId made) {
    FolderChange change{FolderChange::Kind::create, folder, std::string(leaf), {}, made};
    // The id is tested first, so that a folder already known throws before the parent gains an
    // entry. The entry is queued as an ordinary creation whose node is a folder.
    if (folders_.contains(made) || !apply(folder_of(folder).now, change)) {
        throw std::logic_error("mkdir over " + std::string(leaf));
    }
    folders_.try_emplace(made);
    pending_.push_back(std::move(change));
}

void DiskModel::sync_folder(NodeId folder) {
    Folder& f = folder_of(folder);
    // Its changes were made in order on what was durable before them.
    for (const FolderChange& change : pending_) {
        // Replaying in order matters: a rename of a file created since the last sync needs that
        // creation applied first.
        if (change.folder == folder) apply(f.durable, change);
    }
    // The changes of other folders stay queued, in their order.
    std::erase_if(pending_, [&](const FolderChange& c) { return c.folder == folder; });
}

const Entries& DiskModel::entries(NodeId folder) const {
    // Unlike the changing calls, this lookup and the one in `file` throw std::out_of_range for an
    // unknown id.
    return folders_.at(folder).now;
}

std::optional<NodeId> DiskModel::find(NodeId folder, std::string_view leaf) const {
    const Entries& e = entries(folder);
    auto it = e.find(leaf);
    if (it == e.end()) return std::nullopt;
    return it->second;
}

const FileImage& DiskModel::file(NodeId file) const {
    return files_.at(file).now;
}

bool DiskModel::all_durable() const {
    if (!pending_.empty()) return false;
    return std::all_of(files_.begin(), files_.end(),
                       [](const auto& f) { return f.second.pending.empty(); });
}

// --- What a power cut leaves ------------------------------------------------------------------

std::vector<std::string_view> DiskModel::names_used(const FolderChange& change) {
    // The names that must already be there for the change to make sense. `state` loses a change
    // when one of these was left missing or stale by a lost change. A creation needs none.
    switch (change.kind) {
        case FolderChange::Kind::create:
            return {};
        case FolderChange::Kind::exchange:
            return {change.a, change.b};
        case FolderChange::Kind::rename:
        case FolderChange::Kind::unlink:
            break;
    }
    return {change.a};
}

std::vector<std::string_view> DiskModel::names_made(const FolderChange& change) {
    // The names that the change gives a new meaning. If it is lost they become doubtful for later
    // changes; if it is kept they are sound again. A deletion makes none.
    switch (change.kind) {
        case FolderChange::Kind::create:
            return {change.a};
        case FolderChange::Kind::rename:
            return {change.b};
        case FolderChange::Kind::exchange:
            return {change.a, change.b};
        case FolderChange::Kind::unlink:
            break;
    }
    return {};
}

// Gives the content that a file is left with in one form. A file with nothing pending comes out as
// `now` in each form, since its durable image is the same.
FileImage DiskModel::image_of(const File& file, Form form) {
    const std::size_t size = file.now.bytes.size();
    FileImage image = file.now;
    switch (form) {
        case Form::kept:
            break;
        case Form::lost:
            image = file.durable_image();
            break;
        case Form::old_sectors:
            // Only the bytes go back; the size and the attributes stay the new ones. Bytes beyond
            // the old end read as zeros.
            image.bytes = file.durable_image().bytes;
            image.bytes.resize(size, '\0');
            break;
        case Form::zero_sectors:
            for (const DataChange& c : file.pending) {
                if (c.kind != DataChange::Kind::write || c.bytes.empty()) continue;
                // Widens the write to whole sectors: 100 bytes at 600 zero 512 to 1023,
                // neighbouring bytes included, but not beyond the file's present end.
                std::size_t from = static_cast<std::size_t>(c.offset) / SectorSize * SectorSize;
                std::size_t to = static_cast<std::size_t>(c.offset) + c.bytes.size();
                to = std::min(size, (to + SectorSize - 1) / SectorSize * SectorSize);
                // A later cut may have left the whole write beyond the end, and then there is
                // nothing to zero.
                if (from < to)
                    std::fill(image.bytes.begin() + from, image.bytes.begin() + to, '\0');
            }
            break;
        case Form::prefix: {
            std::size_t total = 0;
            for (const DataChange& c : file.pending)
                total += c.bytes.size();
            image = file.durable_image();
            // Half of the bytes written survive, counted over the writes in order. Writes of 1000
            // and 3000 bytes give a budget of 2000: the first is kept whole, and of the second the
            // remaining 1000 round down to 512. Resizes and attribute changes met before the cut
            // are kept too.
            std::size_t budget = total / 2;
            // With no bytes written, a byte budget would cut nowhere, so half of the changes are
            // kept instead: one of three.
            std::size_t changes = total == 0 ? file.pending.size() / 2 : file.pending.size();
            for (std::size_t i = 0; i < changes; ++i) {
                const DataChange& c = file.pending[i];
                if (c.kind == DataChange::Kind::resize) {
                    image.bytes.resize(static_cast<std::size_t>(c.offset), '\0');
                } else if (c.kind == DataChange::Kind::attributes) {
                    image.attributes = c.attributes;
                } else if (total != 0) {
                    if (budget < c.bytes.size()) {
                        // Cut where a sector of the write ends.
                        put(image.bytes, c.offset,
                            std::string_view(c.bytes).substr(0, budget / SectorSize * SectorSize));
                        break;
                    }
                    put(image.bytes, c.offset, c.bytes);
                    budget -= c.bytes.size();
                }
            }
            break;
        }
        case Form::size_lost:
            // Growth is cut off again, while a file that had been shortened gets its old length
            // back with zeros at the end.
            image.bytes.resize(file.durable_image().bytes.size(), '\0');
            break;
    }
    return image;
}

// Used for the wording of states only. A present name is preferred, then the name of a creation
// still pending, for a file renamed or deleted since; failing both, the number.
std::string DiskModel::name_of(NodeId file) const {
    for (const auto& [id, folder] : folders_) {
        for (const auto& [leaf, node] : folder.now) {
            if (node == file) return leaf;
        }
    }
    for (const FolderChange& c : pending_) {
        if (c.kind == FolderChange::Kind::create && c.node == file) return c.a;
    }
    return "#" + std::to_string(file);
}

std::string DiskModel::describe(const FolderChange& change) const {
    switch (change.kind) {
        case FolderChange::Kind::create:
            return "the creation of " + change.a;
        case FolderChange::Kind::rename:
            return "the rename of " + change.a + " to " + change.b;
        case FolderChange::Kind::exchange:
            return "the exchange of " + change.a + " and " + change.b;
        case FolderChange::Kind::unlink:
            break;
    }
    return "the deletion of " + change.a;
}

// `kept_changes` runs parallel to `pending_` and must be as long. `forms` sets the image of single
// files, and `others` that of the rest.
DiskState DiskModel::state(std::string how, const std::vector<bool>& kept_changes,
                           const std::map<NodeId, Form>& forms, Form others) const {
    DiskState s;
    s.how = std::move(how);
    for (const auto& [id, folder] : folders_)
        s.folders[id] = folder.durable;
    // Names whose latest making was lost, by folder, as the same leaf may exist in two folders. If
    // the creation of T is lost, a rename of T to U is lost with it, U joins the set, and a later
    // deletion of U is lost as well.
    std::set<std::pair<NodeId, std::string>> lost_names;
    for (std::size_t i = 0; i < pending_.size(); ++i) {
        const FolderChange& c = pending_[i];
        bool kept = kept_changes[i];
        for (std::string_view name : names_used(c))
            kept = kept && !lost_names.contains({c.folder, std::string(name)});
        // Applied only if still kept. A change that no longer fits, such as a creation over a name
        // whose deletion was lost, counts as lost from here on.
        kept = kept && apply(s.folders[c.folder], c);
        for (std::string_view name : names_made(c)) {
            if (kept) {
                lost_names.erase({c.folder, std::string(name)});
            } else {
                lost_names.insert({c.folder, std::string(name)});
            }
        }
    }
    for (const auto& [id, entries] : s.folders) {
        for (const auto& [leaf, node] : entries) {
            auto f = files_.find(node);
            // Nodes that are folders are not in `files_` and are passed over, and a file with two
            // names is imaged once. A file that no entry names is left out of the state.
            if (f == files_.end() || s.files.contains(node)) continue;
            auto form = forms.find(node);
            s.files[node] = image_of(f->second, form == forms.end() ? others : form->second);
        }
    }
    return s;
}

DiskState DiskModel::current() const {
    return state("everything kept", std::vector<bool>(pending_.size(), true), {}, Form::kept);
}

std::vector<DiskState> DiskModel::crash_states() const {
    std::vector<DiskState> states;
    auto add = [&](DiskState s) {
        // The wording is not compared, so of equal states the first added stays and its
        // description is the one reported.
        for (const DiskState& had : states) {
            if (had.same_as(s)) return;
        }
        states.push_back(std::move(s));
    };
    const std::size_t n = pending_.size();
    const std::vector<bool> all(n, true), none(n, false);
    std::vector<NodeId> unsynced;
    for (const auto& [id, file] : files_) {
        if (!file.pending.empty()) unsynced.push_back(id);
    }

    // Added first, so that the state with nothing lost leads the result.
    add(current());
    add(state("everything unsynced lost", none, {}, Form::lost));
    const std::pair<Form, const char*> torn_forms[] = {
        {Form::old_sectors, "at its new size over its old bytes"},
        {Form::zero_sectors, "with the sectors written zeroed"},
        {Form::prefix, "with the first half of its writes"},
        {Form::size_lost, "with its data but not its new size"},
    };
    for (const auto& [form, words] : torn_forms) {
        std::map<NodeId, Form> torn;
        for (NodeId id : unsynced)
            torn[id] = form;
        add(state(std::string("every unsynced file torn, ") + words, all, torn, Form::kept));
    }
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<bool> alone(n, false);
        alone[i] = true;
        // The chosen change may still be lost in `state` when it builds on one that is dropped
        // here; the result then often equals an earlier state and is not added again.
        add(state("only " + describe(pending_[i]) + " kept", alone, {}, Form::kept));
        std::vector<bool> without(n, true);
        without[i] = false;
        add(state(describe(pending_[i]) + " lost", without, {}, Form::kept));
    }
    for (NodeId id : unsynced) {
        add(state("the unsynced data of " + name_of(id) + " lost", all, {{id, Form::lost}},
                  Form::kept));
        // The reverse of the state before it: each other file falls back to its durable image,
        // with the folder changes kept in both.
        add(state("only the unsynced data of " + name_of(id) + " kept", all, {{id, Form::kept}},
                  Form::lost));
    }
    // Few pending folder changes: every choice of them, with the unsynced data kept or lost.
    if (n <= ExhaustiveChanges) {
        // Bit i of the mask stands for pending change i: with two pending, mask 2 keeps the second
        // alone. The count doubles with each change, and six give 64 choices, each tried with the
        // unsynced data kept and lost.
        for (std::size_t mask = 0; mask < (std::size_t{1} << n); ++mask) {
            std::vector<bool> kept(n);
            std::string which;
            for (std::size_t i = 0; i < n; ++i) {
                kept[i] = (mask >> i & 1) != 0;
                if (kept[i]) which += (which.empty() ? "" : ", ") + describe(pending_[i]);
            }
            if (which.empty()) which = "none";
            add(state("of the folder changes only " + which + " kept", kept, {}, Form::kept));
            add(state("of the folder changes only " + which + " kept, and no unsynced data", kept,
                      {}, Form::lost));
        }
    }
    return states;
}

}  // namespace kavro::testhost
