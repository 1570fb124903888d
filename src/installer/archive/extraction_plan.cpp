/*
 * Turns the list of archive positions into a plan without touching the disk. One pass over the
 * positions looks for the first name conflict through claim, notes which entry comes last for each
 * path and collects each entry once. A second pass marks the items that land and gathers their
 * parent folders, and a third maps positions back to landing items. The second pass needs the
 * first one complete, since a later position can still take a path over.
 */
#include "installer/archive/extraction_plan.h"

#include "base/result.h"
#include "installer/archive/path_cleaning.h"

#include <QHash>
#include <QSet>

namespace orvessa {

namespace {

enum class Kind { file, directory };

// Lookups go through this key, while the plan and messages keep the original spelling. With
// case_insensitive, "Docs/A.txt" and "docs/a.TXT" share one key.
QString key_of(const QString& relative, const PlanRules& rules) {
    return rules.case_insensitive ? relative.toCaseFolded() : relative;
}

Failure folder_refusal(const QString& relative) {
    return Failure::other(
        QStringLiteral("no se pudo crear la carpeta «%1»: el paquete también la usa como archivo")
            .arg(relative));
}

// The reason the member at `position` cannot be created, given the kinds the earlier positions
// gave to paths; records the kinds this position gives.
Status claim(const PlannedPosition& position, const PlanRules& rules, QHash<QString, Kind>& kinds) {
    const QString& relative = position.relative;
    if (relative.isEmpty()) {
        // An empty directory name needs nothing created, so only a file is refused here.
        if (position.is_directory)
            return {};
        return Failure::other(
            QStringLiteral("el miembro «%1» no tiene un nombre utilizable").arg(position.name));
    }
    if (rules.refuse_device_names && names_reserved_device(relative))
        return Failure::other(QStringLiteral("«%1» usa un nombre reservado de Windows").arg(relative));
    // Claims each parent as a folder: "a/b/c.txt" claims "a", then "a/b". An earlier file "a"
    // therefore refuses it.
    for (qsizetype slash = relative.indexOf(u'/'); slash > 0; slash = relative.indexOf(u'/', slash + 1)) {
        const QString parent = relative.left(slash);
        const Kind kind = kinds.value(key_of(parent, rules), Kind::directory);
        if (kind == Kind::file)
            return folder_refusal(parent);
        kinds.insert(key_of(parent, rules), Kind::directory);
    }
    const QString key = key_of(relative, rules);
    const auto found = kinds.constFind(key);
    if (position.is_directory) {
        if (found != kinds.constEnd() && *found == Kind::file)
            return folder_refusal(relative);
        kinds.insert(key, Kind::directory);
    } else {
        if (found != kinds.constEnd() && *found == Kind::directory)
            return Failure::other(
                QStringLiteral("no se pudo crear «%1»: el paquete también lo usa como carpeta")
                    .arg(relative));
        // A file over a file is no conflict: the later position wins the path.
        kinds.insert(key, Kind::file);
    }
    return {};
}

} // namespace

PlanRules platform_plan_rules() {
#ifdef Q_OS_WIN
    return {true, true};
#else
    return {false, false};
#endif
}

ExtractionPlan plan_extraction(const QVector<PlannedPosition>& positions, const PlanRules& rules) {
    ExtractionPlan plan;
    plan.positions = positions;
    QHash<QString, Kind> kinds;
    QHash<QString, int> landing_entry; // path key -> the entry of the last position naming it
    QSet<int> seen;
    for (qsizetype at = 0; at < positions.size(); ++at) {
        const PlannedPosition& position = positions[at];
        // Claims stop at the first refusal, but the rest of the plan is still built for all
        // positions.
        if (!plan.refused) {
            if (Status claimed = claim(position, rules, kinds); !claimed)
                plan.refused = PlannedRefusal{at, claimed.failure().message};
        }
        // insert overwrites, so the last file position naming a path remains.
        if (!position.is_directory)
            landing_entry.insert(key_of(position.relative, rules), position.entry);
        if (!seen.contains(position.entry)) {
            seen.insert(position.entry);
            plan.items.append({position.entry, position.relative, position.is_directory, false});
        }
    }
    QSet<QString> folders;
    QHash<QString, int> landing_index; // path key -> index of its landing item
    for (qsizetype index = 0; index < plan.items.size(); ++index) {
        PlannedItem& item = plan.items[index];
        if (item.is_directory || item.relative.isEmpty())
            continue;
        // If entries 0 "a.txt" and 1 "A.TXT" share a key, the map holds 1: item 0 does not land,
        // item 1 does, and landing_item becomes 1 for both positions.
        item.lands = landing_entry.value(key_of(item.relative, rules), -1) == item.entry;
        if (!item.lands)
            continue;
        landing_index.insert(key_of(item.relative, rules), int(index));
        // Going left to right puts "a" before "a/b". Directory entries were skipped above, so a
        // folder without landing files is not listed.
        for (qsizetype slash = item.relative.indexOf(u'/'); slash > 0;
             slash = item.relative.indexOf(u'/', slash + 1)) {
            const QString parent = item.relative.left(slash);
            if (!folders.contains(key_of(parent, rules))) {
                folders.insert(key_of(parent, rules));
                plan.directories.append(parent);
            }
        }
    }
    for (const PlannedPosition& position : positions)
        plan.landing_item.append(position.is_directory || position.relative.isEmpty()
                                     ? -1
                                     : landing_index.value(key_of(position.relative, rules), -1));
    return plan;
}

} // namespace orvessa
