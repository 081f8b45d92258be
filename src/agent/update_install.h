#pragma once

// The file side of handing a new worker program over between two runs: the
// worker stages a verified program in the agent's state folder, writes its
// signed manifest to updates/ready.json and exits 75; the agent checks the
// note again, installs the program over the supervised one while keeping
// the current one, and puts the kept one back after repeated crashes.
//
// Layout under state folder/updates: ready.json (the note), version/file
// (the staged program), previous/program file (the program before the last
// install), broken/program file (the program the last roll-back replaced).
//
// Every failure is a false result or nothing, with one sentence in the
// error text; nothing throws for file-system problems.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cluster/protocol/capabilities.h"

namespace router::agent {

// A staged program whose note verified: where it lies and the manifest
// that it matched.
struct StagedUpdate {
  std::filesystem::path program;
  cluster::UpdateManifest manifest;
};

// The manifest of a note's text: a JSON object that the manifest reader
// accepts, whose version is a plain folder name and whose url ends in a
// plain file name. Nothing otherwise, with "updates/ready.json is not a
// manifest: " and what was wrong (nothing after the prefix for text that
// is not a JSON object, or for names that could lead out of the folder).
[[nodiscard]] std::optional<cluster::UpdateManifest> ReadyNoteFromText(std::string_view text, std::string& error);

// The staged program of state folder/updates/ready.json, when the note's
// manifest is signed with `public_key`, and the staged file exists with the
// manifest's size and SHA-256. Nothing without a note, the error text left
// alone (the normal case); nothing with the error text set when a note
// exists but cannot be used: a malformed note, a signature that does not
// verify ("the downloaded update's manifest does not verify: " + why),
// "the downloaded update is missing: " + path, or "the downloaded update
// does not match its manifest".
[[nodiscard]] std::optional<StagedUpdate> ReadyUpdate(const std::filesystem::path& state_dir,
                                                      std::string_view public_key, std::string& error);

// Whether state folder/updates/previous holds a kept copy of the program
// (a regular file); any error reads as false.
[[nodiscard]] bool PreviousAvailable(const std::filesystem::path& program, const std::filesystem::path& state_dir);

// Where the kept copy of the program lies.
[[nodiscard]] std::filesystem::path PreviousProgramPath(const std::filesystem::path& program,
                                                        const std::filesystem::path& state_dir);

// Installs the staged program at `program`: keeps the current program in
// updates/previous (replacing an older kept one), copies the staged bytes
// to a temporary beside the program, checks them against the manifest's
// size and SHA-256 again, makes it executable and renames it over the
// program; then removes the note. When the program cannot be replaced, it
// is put back from the kept copy ("cannot install the update over " +
// path + ...), which stays for a roll-back. False with the error text.
[[nodiscard]] bool InstallUpdate(const std::filesystem::path& program, const StagedUpdate& update,
                                 const std::filesystem::path& state_dir, std::string& error);

// Puts the kept program back over `program`, keeping the replaced one in
// updates/broken; the kept copy is then removed, so a program that still
// crashes is not rolled back again. False, with "cannot roll back: " and
// the reason, when the kept program could not be put in place.
[[nodiscard]] bool RollBack(const std::filesystem::path& program, const std::filesystem::path& state_dir,
                            std::string& error);

}  // namespace router::agent
