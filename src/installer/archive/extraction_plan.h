// What the extraction does with each member, decided from the central directory alone: which
// entries are read, which of them land where, and which name cannot become a file or folder.
#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

namespace orvessa {

// One position of the central directory, as the extraction sees it.
struct PlannedPosition {
    int entry = 0;    // the entry this position stands for (the last of its name)
    QString name;     // the entry's name as the central directory gives it
    QString relative; // the entry's cleaned name ("" when nothing is left of it)
    bool is_directory = false;
};

// One entry to read: every entry standing for some position is read once, in the order of the
// first position naming it.
struct PlannedItem {
    int entry = 0;
    QString relative;
    bool is_directory = false;
    // True for the file whose data ends up at `relative`: the entry of the last position that
    // names that path (a later position writing the same path would replace the file).
    bool lands = false;
};

struct PlannedRefusal {
    qsizetype position = 0;
    QString error; // the launcher's description of why the member cannot be created
};

struct ExtractionPlan {
    QVector<PlannedPosition> positions;
    QVector<PlannedItem> items;
    // For each position of a file, the index in `items` of the item whose data lands at its path;
    // -1 for directories and names with nothing left.
    QVector<int> landing_item;
    // Folders below the extraction root that landing files need, parents before children.
    QStringList directories;
    // The first position, in central-directory order, whose member cannot be created whatever the
    // disk: a file with no name left, a reserved device name on Windows, or a path one member
    // uses as a file and another as a folder.
    std::optional<PlannedRefusal> refused;
};

struct PlanRules {
    bool case_insensitive = false; // paths differing in case name the same file (Windows)
    bool refuse_device_names = false;
};

// The rules of the platform the launcher runs on.
PlanRules platform_plan_rules();

ExtractionPlan plan_extraction(const QVector<PlannedPosition>& positions, const PlanRules& rules);

} // namespace orvessa
