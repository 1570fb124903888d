// Removing what the launcher put on disk: the one recursive remover every layer uses, and the
// small steps it is made of, which update mode's clean-up of the runtime directory shares.
#pragma once

#include "base/result.h"

#include <QFileInfo>
#include <QString>

namespace orvessa {

// Removes `path` and everything below it. Links are removed as links, never followed. A folder its
// owner may not list, enter or change, and a read-only file, are made removable first. Fails when
// something is left at `path`, naming the first entry that stayed.
Status remove_tree(const QString& path);

// What is at `path` removed, failures ignored (the caller looks afterwards at what stayed).
void remove_entry(const QFileInfo& info);

// A file removed, made writable first where it is read-only; failures ignored.
void remove_file(const QString& path);

// Entries can only be listed and unlinked in a directory its owner may read, enter and write (on
// Windows: one without the read-only attribute). Only for real directories, never links.
void make_entries_removable(const QString& dir);

// Something is at `path`, a link to nothing included.
bool is_present(const QString& path);

} // namespace orvessa
