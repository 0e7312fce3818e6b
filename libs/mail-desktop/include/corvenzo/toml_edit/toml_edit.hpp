#pragma once
// A text-level editor of the assistant application's TOML configuration: it reads one server entry of the
// table "mcp_servers", and removes or rewrites that entry while every other byte of the file stays as it was.
//
//   auto doc = toml_edit::Document::parse(bytes);            // fails with toml_edit::unreadable
//   auto ours = doc->entry("corvenzo");                      // command, archive path, enabled
//   auto text = doc->edit("quillpost", Mode::Migrate, exe, archive);
//
// toml++ is the validator and the reader of values: the input must parse, and every output is parsed again
// and compared with the input before it is returned, so a faulty edit is an error and never reaches the disk.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace corvenzo::toml_edit {

// The input is not UTF-8, is not TOML, or "mcp_servers", the entry or its "env" is of the wrong kind.
extern const base::ErrorKind unreadable;
// An edit whose output did not read back as the document it should be (a fault of the editor); not written.
extern const base::ErrorKind check_failed;

// What `edit` does with the entry: add or update it as "corvenzo", remove it, or move an earlier entry to
// "corvenzo" touching nothing but what the move needs.
enum class Mode { Link, Unlink, Migrate };

// The values the connector reads of one entry.
struct EntryValues {
  std::optional<std::string> command;       // "command" when it is a string
  std::optional<std::string> archive_path;  // env CORVENZO_DB_PATH, else env QUILLPOST_DB_PATH, when a string
  bool enabled = true;                      // "enabled" when it is a boolean
  bool operator==(const EntryValues&) const = default;
};

class Document {
 public:
  // Reads UTF-8 TOML text ("" is the empty document).
  static base::Result<Document> parse(std::string text);

  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  const std::string& text() const;

  // The entry `name` of "mcp_servers", or none when either is missing. "mcp_servers" that is not a table
  // and an entry that is not a table are unreadable.
  base::Result<std::optional<EntryValues>> entry(std::string_view name) const;

  // The new text: the entry `name` (when given and present) removed with every span it owns, then, unless
  // `mode` is Unlink, an entry "corvenzo" built from the removed one inserted: command = `command`, enabled =
  // true (Link only), args = [], env with CORVENZO_DB_PATH (Link: `archive_path`; Migrate: the value already
  // there, else the removed QUILLPOST_DB_PATH string, else `archive_path`) and without QUILLPOST_DB_PATH.
  base::Result<std::string> edit(std::optional<std::string_view> name, Mode mode, std::string_view command,
                                 std::string_view archive_path) const;

 private:
  struct Impl;
  explicit Document(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvenzo::toml_edit
