#include "sync/ChangeMerge.h"

#include <QHash>
#include <QSet>
#include <optional>
#include <vector>

namespace {

using namespace SyncOperate;

enum class Side { local, remote };

// How a record ends once the last entries of both sides are settled: with one side's change, or,
// when both sides removed it, with neither (each already lacks the row).
enum class Outcome { local, remote, neither };

Outcome outcomeOf(Side side) {
    return side == Side::local ? Outcome::local : Outcome::remote;
}

// An addition to one of the two outcome lists, pointing into the input lists so that an operate
// rewritten after the addition still shows in the outcome.
struct Pick {
    Side side;
    qsizetype index;
};

qint64 instant(const QDateTime& t) {
    return t.toMSecsSinceEpoch();
}

// The record key of each entry, made once: a merge of thousands of entries looks each key up
// several times.
std::vector<QString> keysOf(const QList<ChangeEntry>& entries) {
    std::vector<QString> keys;
    keys.reserve(std::size_t(entries.size()));
    for (const ChangeEntry& e : entries)
        keys.push_back(e.key());
    return keys;
}

QHash<QString, qsizetype> indexByKey(const std::vector<QString>& keys) {
    QHash<QString, qsizetype> index;
    index.reserve(qsizetype(keys.size()));
    for (std::size_t i = 0; i < keys.size(); ++i)
        index.insert(keys[i], qsizetype(i)); // the last entry of a key wins
    return index;
}

// One entry per record key: the one added last, at the place where the key was added first. A batch
// deletion of a table erases on the back end whatever was sent before it, so an entry whose key
// first came before a later batch deletion of its table moves behind that deletion instead of being
// put back in front of it. For the same reason a later batch deletion never takes an earlier one's
// place (all of a table share one key): in front of what the earlier one's rewrite left, it would
// have the book rebuilt in the earlier rewrite's order and keep the links the later rewrite dropped.
// Entries are copied once, into the outcome.
QList<ChangeEntry> deduplicate(const std::vector<Pick>& picks, const QList<ChangeEntry>& local,
                               const QList<ChangeEntry>& remote, const std::vector<QString>& localKeys,
                               const std::vector<QString>& remoteKeys) {
    std::vector<std::optional<Pick>> slots;
    slots.reserve(picks.size());
    QHash<QString, std::size_t> slotOfKey;
    slotOfKey.reserve(qsizetype(picks.size()));
    QHash<QString, std::size_t> lastBatchDeleteSlot;
    const auto entryOf = [&](const Pick& pick) -> const ChangeEntry& {
        return pick.side == Side::local ? local[pick.index] : remote[pick.index];
    };
    for (const Pick& pick : picks) {
        const ChangeEntry& entry = entryOf(pick);
        const QString& key = pick.side == Side::local ? localKeys[std::size_t(pick.index)]
                                                      : remoteKeys[std::size_t(pick.index)];
        const auto existing = slotOfKey.constFind(key);
        std::optional<std::size_t> target;
        if (existing != slotOfKey.cend()) {
            const auto batch = lastBatchDeleteSlot.constFind(entry.table_);
            const bool behindBatch =
                entry.operate == batchDelete || (batch != lastBatchDeleteSlot.cend() && *batch > *existing);
            if (behindBatch)
                slots[*existing].reset();
            else
                target = *existing;
        }
        if (!target) {
            target = slots.size();
            slots.emplace_back();
            slotOfKey.insert(key, *target);
        }
        slots[*target] = pick;
        if (entry.operate == batchDelete)
            lastBatchDeleteSlot.insert(entry.table_, *target);
    }
    QList<ChangeEntry> out;
    out.reserve(qsizetype(slots.size()));
    for (const auto& slot : slots)
        if (slot)
            out.append(entryOf(*slot));
    return out;
}

// One side's entry ("mine") against the other side's last entry of the same record; the winner's
// operate is rewritten so that the receiving side ends up with the row it needs.
//
// Change-log times are whole seconds, so two writes of one record on two installations often carry
// the same time. Such a tie is settled one way, the same on every installation: the back end's entry
// stands (it got there first, and every other side already has or will get it). Settled both ways,
// each side took the other's value and they never met again. A removal wins a tie against a write.
//
// A word book's link holds nothing but its position, so an update of a link is a renumbering: it
// never brings back a link the other side removed, whatever its time (a removal on one installation
// renumbers the other links there, and those renumberings are newer than the other side's removal).
//
// Both sides removed the record: nothing travels, and an earlier entry of either side that won
// against the other's removal travels no more (a newer write the back end got before its own
// removal would otherwise bring the row back here, where it then stays).
template <typename TakeMine, typename TakeTheirs, typename TakeNeither>
void resolve(ChangeEntry& mine, ChangeEntry& theirs, Side mySide, TakeMine takeMine, TakeTheirs takeTheirs,
             TakeNeither takeNeither) {
    const qint64 mineAt = instant(mine.updateTime);
    const qint64 theirsAt = instant(theirs.updateTime);
    const bool mineNewer = mineAt > theirsAt;
    const bool mineWinsWrites = mineNewer || (mineAt == theirsAt && mySide == Side::remote);
    const auto is = [](const ChangeEntry& e, const QString& operate) { return e.operate == operate; };
    const bool positionOnly = mine.table_ == QLatin1String("dictWords");
    if (is(mine, batchDelete) && is(theirs, batchDelete)) {
        // Both sides rebuilt the set (the raw-word book after a refused upload). The local deletion
        // must go out in front of the local rewrite, or the rewrite lands on the rows the other
        // side's rewrite left on the back end and the two never agree again; the remote one is not
        // applied here, where it would take away the local rows that the rewrite still has to send.
        mySide == Side::local ? takeMine() : takeTheirs();
    } else if (is(mine, update) && is(theirs, update)) {
        mineWinsWrites ? takeMine() : takeTheirs();
    } else if ((is(mine, update) || is(mine, insert)) && is(theirs, insert)) {
        // Both sides hold the row: whichever wins is an update for the other.
        if (mineWinsWrites) {
            mine.operate = update;
            takeMine();
        } else {
            theirs.operate = update;
            takeTheirs();
        }
    } else if (is(mine, update) && is(theirs, deletion)) {
        // The other side no longer has the row: a newer update must bring it back whole.
        if (mineNewer && !positionOnly) {
            mine.operate = insert;
            takeMine();
        } else {
            takeTheirs();
        }
    } else if (is(mine, insert) && is(theirs, deletion)) {
        mineNewer ? takeMine() : takeTheirs();
    } else if (is(mine, deletion) && is(theirs, deletion)) {
        takeNeither();
    }
}

} // namespace

MergeResult mergeChanges(QList<ChangeEntry> local, QList<ChangeEntry> remote) {
    // An entry the back end sends back under the id of a pending one is that entry, stored by an
    // upload whose answer never arrived here (a killed or timed-out run): it is in place on both
    // sides, so it neither travels again nor is applied over later local changes.
    QSet<QString> localIds;
    for (const ChangeEntry& e : local)
        localIds.insert(e.id);
    QSet<QString> echoed;
    for (const ChangeEntry& e : remote)
        if (localIds.contains(e.id))
            echoed.insert(e.id);
    if (!echoed.isEmpty()) {
        // Each side's entries of an echoed record up to the echo are behind it on both sides: the
        // local ones went out folded into it, and the back end's older ones were followed there by it.
        // Sent or applied on their own, they would put an older row over it. Only later entries of
        // the record (on either side) are still to be settled.
        const auto dropUpToTheEcho = [&](QList<ChangeEntry>& entries) {
            QHash<QString, qsizetype> lastEchoOfKey;
            for (qsizetype i = 0; i < entries.size(); ++i)
                if (echoed.contains(entries[i].id))
                    lastEchoOfKey.insert(entries[i].key(), i);
            QList<ChangeEntry> kept;
            kept.reserve(entries.size());
            for (qsizetype i = 0; i < entries.size(); ++i) {
                const auto echo = lastEchoOfKey.constFind(entries[i].key());
                if (echo == lastEchoOfKey.cend() || i > *echo)
                    kept.append(std::move(entries[i]));
            }
            entries = std::move(kept);
        };
        dropUpToTheEcho(local);
        dropUpToTheEcho(remote);
    }

    const std::vector<QString> localKeys = keysOf(local);
    const std::vector<QString> remoteKeys = keysOf(remote);
    const auto localIndex = indexByKey(localKeys);
    const auto remoteIndex = indexByKey(remoteKeys);
    std::vector<Pick> upload;
    std::vector<Pick> apply;
    const auto uploadLocal = [&](qsizetype i) { upload.push_back({Side::local, i}); };
    const auto applyRemote = [&](qsizetype i) { apply.push_back({Side::remote, i}); };
    // Which side's change a record ends with, as the last entries of both sides settle it. An earlier
    // entry of a side can win against the other side's last one (an older remote update against the
    // local entry) while that side's last entry loses: travelling both ways, the local table would take
    // the remote row and the back end the local one, and the two would never meet again.
    QHash<QString, Outcome> winner;

    // First pass: each remote entry against the last local entry of its record.
    for (qsizetype ri = 0; ri < remote.size(); ++ri) {
        const auto found = localIndex.constFind(remoteKeys[std::size_t(ri)]);
        if (found == localIndex.cend()) {
            applyRemote(ri);
            continue;
        }
        const qsizetype li = *found;
        const QString& key = remoteKeys[std::size_t(ri)];
        const bool lastPair = remoteIndex.value(key) == ri;
        resolve(
            remote[ri], local[li], Side::remote,
            [&] {
                applyRemote(ri);
                if (lastPair)
                    winner.insert(key, Outcome::remote);
            },
            [&] {
                uploadLocal(li);
                if (lastPair)
                    winner.insert(key, Outcome::local);
            },
            [&] {
                if (lastPair)
                    winner.insert(key, Outcome::neither);
            });
    }

    // Second pass: each local entry against the last remote entry of its record, with the operates as
    // the first pass left them.
    for (qsizetype li = 0; li < local.size(); ++li) {
        const auto found = remoteIndex.constFind(localKeys[std::size_t(li)]);
        if (found == remoteIndex.cend()) {
            uploadLocal(li);
            continue;
        }
        const qsizetype ri = *found;
        const QString& key = localKeys[std::size_t(li)];
        const bool lastPair = localIndex.value(key) == li;
        // An earlier local entry of the record is behind the last one here, which the first pass
        // already settled against the other side. Taken on its own, it could win where the last one
        // does not (an insertion against an older remote insertion, where the last one is a removal
        // that met it without a rule) and travel in its place: the back end would get the row back
        // while this side no longer holds it.
        if (!lastPair)
            continue;
        resolve(
            local[li], remote[ri], Side::local,
            [&] {
                uploadLocal(li);
                winner.insert(key, Outcome::local);
            },
            [&] {
                applyRemote(ri);
                winner.insert(key, Outcome::remote);
            },
            [&] { winner.insert(key, Outcome::neither); });
    }

    const auto lostFor = [&](Side side) {
        return [&, side](const Pick& pick) {
            const QString& key = pick.side == Side::local ? localKeys[std::size_t(pick.index)]
                                                          : remoteKeys[std::size_t(pick.index)];
            const auto settled = winner.constFind(key);
            return settled != winner.cend() && *settled != outcomeOf(side);
        };
    };
    std::erase_if(upload, lostFor(Side::local));
    std::erase_if(apply, lostFor(Side::remote));

    return MergeResult{deduplicate(upload, local, remote, localKeys, remoteKeys),
                       deduplicate(apply, local, remote, localKeys, remoteKeys)};
}
