// SPDX-License-Identifier: MIT
#include "kept_counts.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <sstream>
#include <utility>

namespace {

// The same name is used in the state directory and in the runtime directory.
constexpr const char *kName = "input.counts";
// These are in the order of Counts, and this order is fixed: text writes the inputs in it and
// parse demands each one at its place.
constexpr const char *kInputs[] = {"dsr", "cts", "dcd", "ri"};

} // namespace

KeptCounts::KeptCounts(const std::string &stateDirectory, const std::string &runtimeDirectory,
                       std::function<void()> atThreadStart)
    : m_durable(stateDirectory, kName, StateFile::Sync::Durable),
      // A copy of the file's name: the writer's thread may outlive this object, in a disk that
      // hangs. Never removed: a write that fails leaves the older count, right as far as it goes.
      m_writer([file = m_durable](const std::string &text) { return file.write(text); },
               [] { return 0; }, std::move(atThreadStart))
{
    // With no runtime directory there is no runtime record, and load, keep and atStop skip it.
    if (!runtimeDirectory.empty())
        m_runtime.emplace(runtimeDirectory, kName, StateFile::Sync::No);
}

// For example, counts {3, 0, 12, 1} become "counts dsr=3 cts=0 dcd=12 ri=1\n".
std::string KeptCounts::text(const Counts &counts)
{
    std::string text = "counts";
    for (size_t i = 0; i < counts.size(); ++i)
        text += std::string(" ") + kInputs[i] + '=' + std::to_string(counts[i]);
    return text + '\n';
}

std::optional<KeptCounts::Counts> KeptCounts::parse(const std::string &text)
{
    // A text without its closing newline, such as a write cut short, is refused whole.
    if (text.empty() || text.back() != '\n')
        return std::nullopt;
    std::istringstream words(text.substr(0, text.size() - 1));
    std::string word;
    if (!(words >> word) || word != "counts")
        return std::nullopt;
    Counts counts{};
    for (size_t i = 0; i < counts.size(); ++i) {
        const std::string name = std::string(kInputs[i]) + '=';
        // Each word must start with the name due at its place and carry something after the '='.
        // Both "dsr=" alone and "cts=5" where dsr is due are refused.
        if (!(words >> word) || word.compare(0, name.size(), name) != 0 ||
            word.size() == name.size())
            return std::nullopt;
        const char *first = word.data() + name.size();
        const char *last = word.data() + word.size();
        // This reads into uint64_t, so a minus sign, a value above 2^64-1, or trailing bytes as in
        // "5x" refuse the text.
        const auto [end, error] = std::from_chars(first, last, counts[i]);
        if (error != std::errc() || end != last)
            return std::nullopt;
    }
    // A fifth word after ri refuses the text too.
    if (words >> word)
        return std::nullopt;
    return counts;
}

KeptCounts::Counts KeptCounts::load(std::string &problem)
{
    Counts counts{};
    // The result takes the larger value per input, so it does not matter which record is read
    // first.
    for (StateFile *file : {&m_durable, m_runtime ? &*m_runtime : nullptr}) {
        if (!file)
            continue;
        int error = 0;
        bool notPlain = false;
        const std::optional<std::string> text = file->read(error, &notPlain);
        // A read that gives no text, while what stands there is plain, adds no counts. Only a
        // nonzero errno is added to problem.
        if (!text && !notPlain) {
            if (error)
                problem +=
                    (problem.empty() ? "" : "; ") + file->path() + ": " + std::strerror(error);
            continue;
        }
        // Something that is no plain file, or a text that fails parse, is set aside, so the next
        // start doesn't meet it again.
        const std::optional<Counts> kept = text ? parse(*text) : std::nullopt;
        if (!kept) {
            file->setAside();
            problem += (problem.empty() ? "" : "; ") + file->path() +
                       ": not the counts; set aside as " + file->asidePath();
            continue;
        }
        // For example, disk {5, 2, 0, 0} and runtime {7, 1, 0, 0} give {7, 2, 0, 0}.
        for (size_t i = 0; i < counts.size(); ++i)
            counts[i] = std::max(counts[i], (*kept)[i]);
    }
    // Both are marked as kept, so keep writes nothing until the counts differ from what was
    // loaded.
    m_kept = m_runtimeKept = counts;
    return counts;
}

void KeptCounts::keep(const Counts &counts, int64_t nowMs)
{
    // After a failed write m_runtimeKept keeps its old value, so the next keep tries again.
    if (m_runtime && m_runtimeKept != counts) {
        m_runtimeFailure = m_runtime->write(text(counts));
        if (!m_runtimeFailure)
            m_runtimeKept = counts;
    }
    // The disk is skipped while a write handed over less than kDurableEveryMs ago stands. For
    // example, with a write at 10000, a change at 13000 waits and one seen at 15000 goes. With
    // m_kept empty nothing holds it back.
    if (m_kept == counts || (m_kept && nowMs - m_keptAt < kDurableEveryMs))
        return;
    // submit replaces any text still waiting, so the disk gets only the latest.
    m_writer.submit(text(counts));
    m_kept = counts;
    m_keptAt = nowMs;
}

bool KeptCounts::atStop(const Counts &counts, std::chrono::milliseconds longest)
{
    // This is the same as in keep.
    if (m_runtime && m_runtimeKept != counts &&
        !(m_runtimeFailure = m_runtime->write(text(counts))))
        m_runtimeKept = counts;
    // Unlike keep, a change goes to the disk here without waiting for the interval.
    if (m_kept != counts) {
        m_writer.submit(text(counts));
        m_kept = counts;
    }
    // This is false when the disk is still busy after longest. The writer's thread goes on without
    // anyone waiting for it.
    return m_writer.waitIdle(longest);
}

int KeptCounts::takeFailure()
{
    // The writer's failure comes first. A runtime failure that waits at the same time is given at
    // the next call.
    if (const int failure = m_writer.takeFailure())
        return failure;
    return std::exchange(m_runtimeFailure, 0);
}
