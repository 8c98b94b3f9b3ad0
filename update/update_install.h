// Installing a pending update on every launch: the update package that the main application left
// in the install folder's temp folder is staged next to the launcher and extracted over the
// install folder, whole or not at all. Every failure is silent; the launch goes on.
//
// An installation writes every entry into a temporary file beside its target first, checked and
// flushed, and moves them into place only once all are written; a journal in the install folder
// (install_journal.h) lists what it writes before it writes it, so that a launch that ends at any
// point is undone or finished by the next one. An archive that is bad in itself installs nothing
// and is deleted; any other failure keeps it staged for the next launch.
#pragma once

namespace update {

// The launcher's own folder as narrow text in the ANSI code page, ending with its backslash.
bool GetModuleFolderAnsi(char (&folder)[1024]);

// Finishes or undoes an installation that an earlier launch left open (names relative to the
// current directory, the install folder), deletes the update's leftovers from the temp folder and
// copies temp\update.zip over update.zip in the install folder; the pending archive is deleted
// only once the copy is on the disk, and stays while an installation is still open.
void StageUpdate();

// Installs update.zip of the current directory over it, whole or not at all, and deletes it
// unless the installation can still succeed at a later launch.
void ApplyUpdateArchive();

}  // namespace update
