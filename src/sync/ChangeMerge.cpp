#include "sync/ChangeMerge.h"

#include <QHash>
#include <optional>
#include <vector>

namespace {

using namespace SyncOperate;

enum class Side { local, remote };

// An addition to one of the two outcome lists, pointing into the input lists so that an operate
// rewritten after the addition still shows in the outcome.
struct Pick {
    Side side;
    qsizetype index;
};

qint64 instant(const QDateTime& t) {
    return t.toMSecsSinceEpoch();
}

QHash<QString, qsizetype> indexByKey(const QList<ChangeEntry>& entries) {
    QHash<QString, qsizetype> index;
    for (qsizetype i = 0; i < entries.size(); ++i)
        index.insert(entries[i].key(), i); // the last entry of a key wins
    return index;
}

// One entry per record key: the one added last, at the place where the key was added first. A batch
// deletion of a table erases on the back end whatever was sent before it, so an entry whose key
// first came before a later batch deletion of its table moves behind that deletion instead of being
// put back in front of it.
QList<ChangeEntry> deduplicate(const std::vector<Pick>& picks, const QList<ChangeEntry>& local,
                               const QList<ChangeEntry>& remote) {
    std::vector<std::optional<ChangeEntry>> slots;
    QHash<QString, std::size_t> slotOfKey;
    QHash<QString, std::size_t> lastBatchDeleteSlot;
    for (const Pick& pick : picks) {
        const ChangeEntry& entry = pick.side == Side::local ? local[pick.index] : remote[pick.index];
        const QString key = entry.key();
        const auto existing = slotOfKey.constFind(key);
        std::optional<std::size_t> target;
        if (existing != slotOfKey.cend()) {
            const auto batch = lastBatchDeleteSlot.constFind(entry.table_);
            const bool behindBatch = batch != lastBatchDeleteSlot.cend() && *batch > *existing;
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
        slots[*target] = entry;
        if (entry.operate == batchDelete)
            lastBatchDeleteSlot.insert(entry.table_, *target);
    }
    QList<ChangeEntry> out;
    for (auto& slot : slots)
        if (slot)
            out.append(std::move(*slot));
    return out;
}

} // namespace

MergeResult mergeChanges(QList<ChangeEntry> local, QList<ChangeEntry> remote) {
    const auto localIndex = indexByKey(local);
    const auto remoteIndex = indexByKey(remote);
    std::vector<Pick> upload;
    std::vector<Pick> apply;
    const auto uploadLocal = [&](qsizetype i) { upload.push_back({Side::local, i}); };
    const auto applyRemote = [&](qsizetype i) { apply.push_back({Side::remote, i}); };

    // First pass: each remote entry against the last local entry of its record.
    for (qsizetype ri = 0; ri < remote.size(); ++ri) {
        ChangeEntry& r = remote[ri];
        const auto found = localIndex.constFind(r.key());
        if (found == localIndex.cend()) {
            applyRemote(ri);
            continue;
        }
        const qsizetype li = *found;
        ChangeEntry& l = local[li];
        const qint64 lt = instant(l.updateTime);
        const qint64 rt = instant(r.updateTime);
        if (r.operate == update && l.operate == update) {
            if (lt >= rt)
                uploadLocal(li);
            else
                applyRemote(ri);
        } else if (r.operate == update && l.operate == insert) {
            if (lt < rt) {
                r.operate = update;
                applyRemote(ri);
            } else {
                l.operate = update;
                uploadLocal(li);
            }
        } else if (r.operate == update && l.operate == deletion) {
            if (lt < rt) {
                r.operate = insert;
                applyRemote(ri);
            } else {
                uploadLocal(li);
            }
        } else if (r.operate == insert && l.operate == insert) {
            if (lt < rt) {
                r.operate = update;
                applyRemote(ri);
            } else {
                l.operate = update;
                uploadLocal(li);
            }
        } else if (r.operate == insert && l.operate == deletion) {
            if (lt >= rt)
                uploadLocal(li);
            else
                applyRemote(ri);
        }
    }

    // Second pass: each local entry against the last remote entry of its record, with the operates as
    // the first pass left them.
    for (qsizetype li = 0; li < local.size(); ++li) {
        ChangeEntry& l = local[li];
        const auto found = remoteIndex.constFind(l.key());
        if (found == remoteIndex.cend()) {
            uploadLocal(li);
            continue;
        }
        const qsizetype ri = *found;
        ChangeEntry& r = remote[ri];
        const qint64 lt = instant(l.updateTime);
        const qint64 rt = instant(r.updateTime);
        if (l.operate == update && r.operate == update) {
            if (rt >= lt)
                applyRemote(ri);
            else
                uploadLocal(li);
        } else if (l.operate == update && r.operate == insert) {
            if (rt < lt) {
                l.operate = update;
                uploadLocal(li);
            } else {
                r.operate = update;
                applyRemote(ri);
            }
        } else if (l.operate == update && r.operate == deletion) {
            if (rt < lt) {
                l.operate = insert;
                uploadLocal(li);
            } else {
                applyRemote(ri);
            }
        } else if (l.operate == insert && r.operate == insert) {
            if (rt < lt) {
                l.operate = update;
                uploadLocal(li);
            } else {
                r.operate = update;
                applyRemote(ri);
            }
        } else if (l.operate == insert && r.operate == deletion) {
            if (rt >= lt)
                applyRemote(ri);
            else
                uploadLocal(li);
        }
    }

    return MergeResult{deduplicate(upload, local, remote), deduplicate(apply, local, remote)};
}
