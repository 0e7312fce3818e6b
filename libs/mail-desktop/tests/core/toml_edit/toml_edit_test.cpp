// The TOML editor on the files the connector meets: the exact bytes after each mode, the round trips, the
// values it reads and the inputs it refuses.
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include "corvenzo/toml_edit/toml.hpp"

#include "corvenzo/toml_edit/toml_edit.hpp"

namespace corvenzo::toml_edit {
namespace {

// Takes TOML texts along the connector's path: parse, find our entry, then edit it in one of three
// modes. connector_edit joins these steps and folds a failure at any of them into kError, so one
// table of strings can hold both results and refusals. That table feeds the first two tests, and
// the second also uses the link column as input for further edits. The last two tests have their
// own rows and call Document directly, because they check the values read and the kind of error,
// which connector_edit drops. Each edit starts from a fresh parse, so no case depends on another.
constexpr std::string_view kExe = "/opt/corvenzo/corvenzo-mcp";
// This path and kExe are spelled out again inside the expected texts below, so a change here needs
// the same change there.
constexpr std::string_view kDb = "/home/u/mail.db";
// No TOML line can start with `<`, so this marker can't be mistaken for a valid document. It has
// to stay above kCases, which copies it: dynamic initialisation within one source file runs in
// order of definition.
const std::string kError = "<error>";

// The entry of ours as the connector picks it: "corvenzo" first, else "quillpost".
base::Result<std::optional<std::string>> our_name(const Document& doc) {
  // The order is the priority. With both entries present the loop returns at "corvenzo" and never
  // looks at "quillpost".
  for (const char* name : {"corvenzo", "quillpost"}) {
    auto entry = doc.entry(name);
    // Two layers are tested here: the Result says whether the entry could be read, the optional
    // inside it whether it exists. An unreadable "corvenzo" ends the search instead of falling
    // through to "quillpost".
    if (!entry) return base::unexpected<base::Error>(entry.error());
    if (*entry) return std::optional<std::string>(name);
  }
  // Having neither entry is a success with an empty optional, which callers must keep apart from
  // an error.
  return std::optional<std::string>();
}

// What the connector writes in each mode; where the mode has nothing to do, the input.
std::string connector_edit(std::string_view text, Mode mode) {
  auto doc = Document::parse(std::string(text));
  if (!doc) return kError;
  // The name is looked up before the mode is considered, so a document whose entries can't be read
  // gives kError even in a mode that would have left it alone, as the [[mcp_servers]] case expects
  // for all three.
  auto name = our_name(*doc);
  if (!name) return kError;
  // An empty optional compares unequal to "quillpost", so Migrate hands back the input both when
  // there is no entry and when the entry is already "corvenzo". Link is never cut short: with no
  // entry it goes on to edit with an empty name, which adds a new one.
  if ((mode == Mode::Unlink && !*name) || (mode == Mode::Migrate && *name != "quillpost"))
    return std::string(text);
  auto out = doc->edit(*name, mode, kExe, kDb);
  return out ? *out : kError;
}

// The document as JSON text, without mcp_servers' entry `name`, and without mcp_servers once that is empty.
std::string document_without(std::string_view text, std::string_view name) {
  toml::parse_result parsed = toml::parse(text);
  // The table may only be taken from a successful parse, so this check has to come before table().
  if (!parsed) return "<not TOML>";
  toml::table& root = parsed.table();
  // get_as gives null when the key is missing or holds something other than a table, and the
  // document is then left whole. Header, dotted and inline forms all arrive here as the same kind
  // of table.
  if (toml::table* servers = root.get_as<toml::table>("mcp_servers")) {
    servers->erase(name);
    // Removing our entry from the text can take the last trace of mcp_servers with it, while
    // erasing it from the parsed input leaves an empty table behind. Dropping the empty table
    // makes the two equal.
    if (servers->empty()) root.erase("mcp_servers");
  }
  std::ostringstream out;
  // JSON text carries no comments, blank lines or table style, and toml++ keeps table keys sorted,
  // so two documents that differ only in layout or key order come out the same.
  out << toml::json_formatter{root};
  return out.str();
}

// One input with the full text expected after each mode. kError in a result column means the
// editor must refuse, and a column equal to the input means that mode leaves the file as it is.
struct Case {
  const char* label;
  // The cases fill these by position and all four are strings, so two swapped columns still
  // compile and only show up as failing tests.
  std::string input, link, unlink, migrate;
};

// The link texts follow one pattern: keys already in the entry keep their place and get new
// values, others such as timeout stay, and missing ones are appended in the order command,
// enabled, args, env. An env sub-table becomes an inline table. In the first case enabled = false
// turns true, LANG survives inside env and args = [] is added at the end. Migrate differs in two
// ways: it neither adds nor changes enabled, and it keeps the archive path it finds, so
// "/old/q.db" moves to CORVENZO_DB_PATH, with kDb used only when there is no string to keep.
const Case kCases[] = {
    {"comments and blank lines around the entry, enabled = false",
     R"(# Codex settings
model = "o3"

[mcp_servers.other]
command = "other-mcp"

# our mail
[mcp_servers.corvenzo]
command = "/old/corvenzo-mcp" # the old place
enabled = false
timeout = 30

[mcp_servers.corvenzo.env]
CORVENZO_DB_PATH = "/old/mail.db"
LANG = "it"

# profiles
[profiles.fast]
model = "o4-mini"
)",
     R"(# Codex settings
model = "o3"

[mcp_servers.other]
command = "other-mcp"

# our mail
[mcp_servers.corvenzo]
command = "/opt/corvenzo/corvenzo-mcp"
enabled = true
timeout = 30
env = { CORVENZO_DB_PATH = "/home/u/mail.db", LANG = "it" }
args = []

# profiles
[profiles.fast]
model = "o4-mini"
)",
     R"(# Codex settings
model = "o3"

[mcp_servers.other]
command = "other-mcp"

# our mail

# profiles
[profiles.fast]
model = "o4-mini"
)",
     R"(# Codex settings
model = "o3"

[mcp_servers.other]
command = "other-mcp"

# our mail
[mcp_servers.corvenzo]
command = "/old/corvenzo-mcp" # the old place
enabled = false
timeout = 30

[mcp_servers.corvenzo.env]
CORVENZO_DB_PATH = "/old/mail.db"
LANG = "it"

# profiles
[profiles.fast]
model = "o4-mini"
)"},
    {"an empty file", "",
     R"([mcp_servers.corvenzo]
command = "/opt/corvenzo/corvenzo-mcp"
enabled = true
args = []
env = { CORVENZO_DB_PATH = "/home/u/mail.db" }
)",
     "", ""},
    {"no final line break", R"(model = "o3")",
     R"(model = "o3"

[mcp_servers.corvenzo]
command = "/opt/corvenzo/corvenzo-mcp"
enabled = true
args = []
env = { CORVENZO_DB_PATH = "/home/u/mail.db" }
)",
     R"(model = "o3")", R"(model = "o3")"},
    {"an earlier entry last, without a final line break",
     R"(model = 1

[mcp_servers.quillpost]
command = "/q/quillpost-mcp")",
     R"(model = 1

[mcp_servers.corvenzo]
command = "/opt/corvenzo/corvenzo-mcp"
enabled = true
args = []
env = { CORVENZO_DB_PATH = "/home/u/mail.db" }
)",
     R"(model = 1
)",
     R"(model = 1

[mcp_servers.corvenzo]
command = "/opt/corvenzo/corvenzo-mcp"
args = []
env = { CORVENZO_DB_PATH = "/home/u/mail.db" }
)"},
    {"CRLF line breaks",
     "model = \"o3\"\r\n\r\n[mcp_servers.corvenzo]\r\ncommand = "
     "\"/old/corvenzo-mcp\"\r\n\r\n[mcp_servers.corvenzo.env]\r\nCORVENZO_DB_PATH = \"/home/u/mail.db\"\r\n",
     "model = \"o3\"\r\n\r\n[mcp_servers.corvenzo]\r\ncommand = \"/opt/corvenzo/corvenzo-mcp\"\r\nenv = { "
     "CORVENZO_DB_PATH = \"/home/u/mail.db\" }\r\nenabled = true\r\nargs = []\r\n",
     "model = \"o3\"\r\n",
     "model = \"o3\"\r\n\r\n[mcp_servers.corvenzo]\r\ncommand = "
     "\"/old/corvenzo-mcp\"\r\n\r\n[mcp_servers.corvenzo.env]\r\nCORVENZO_DB_PATH = \"/home/u/mail.db\"\r\n"},
    {"a multi-line string that holds [mcp_servers]",
     R"(notes = """
[mcp_servers]
corvenzo = 1
"""

[mcp_servers.other]
command = "o"
)",
     R"(notes = """
[mcp_servers]
corvenzo = 1
"""

[mcp_servers.other]
command = "o"

[mcp_servers.corvenzo]
command = "/opt/corvenzo/corvenzo-mcp"
enabled = true
args = []
env = { CORVENZO_DB_PATH = "/home/u/mail.db" }
)",
     R"(notes = """
[mcp_servers]
corvenzo = 1
"""

[mcp_servers.other]
command = "o"
)",
     R"(notes = """
[mcp_servers]
corvenzo = 1
"""

[mcp_servers.other]
command = "o"
)"},
    {"[[mcp_servers]] is refused",
     R"([[mcp_servers]]
name = "x"
)",
     kError, kError, kError},
    {"inline mcp_servers holding our entry",
     R"(model = "o3"
mcp_servers = { other = { command = "o" }, corvenzo = { command = "/x/corvenzo-mcp", env = { CORVENZO_DB_PATH = "/d" } } } # servers
)",
     R"(model = "o3"
mcp_servers = { other = { command = "o" }, corvenzo = { command = "/opt/corvenzo/corvenzo-mcp", env = { CORVENZO_DB_PATH = "/home/u/mail.db" }, enabled = true, args = [] } } # servers
)",
     R"(model = "o3"
mcp_servers = { other = { command = "o" } } # servers
)",
     R"(model = "o3"
mcp_servers = { other = { command = "o" }, corvenzo = { command = "/x/corvenzo-mcp", env = { CORVENZO_DB_PATH = "/d" } } } # servers
)"},
    {"inline mcp_servers without our entry",
     R"(mcp_servers = { other = { command = "o" } }
model = "o3"
)",
     R"(mcp_servers = { other = { command = "o" }, corvenzo = { command = "/opt/corvenzo/corvenzo-mcp", enabled = true, args = [], env = { CORVENZO_DB_PATH = "/home/u/mail.db" } } }
model = "o3"
)",
     R"(mcp_servers = { other = { command = "o" } }
model = "o3"
)",
     R"(mcp_servers = { other = { command = "o" } }
model = "o3"
)"},
    {"an empty inline mcp_servers",
     R"(mcp_servers = {}
)",
     R"(mcp_servers = { corvenzo = { command = "/opt/corvenzo/corvenzo-mcp", enabled = true, args = [], env = { CORVENZO_DB_PATH = "/home/u/mail.db" } } }
)",
     R"(mcp_servers = {}
)",
     R"(mcp_servers = {}
)"},
    {"dotted keys at the root, followed by more root keys",
     R"(mcp_servers.corvenzo.command = "/x/corvenzo-mcp"
mcp_servers.corvenzo.env.CORVENZO_DB_PATH = "/d"
mcp_servers.other.command = "o"
model = "o3"

[profiles.a]
model = "b"
)",
     R"(mcp_servers.other.command = "o"
model = "o3"

[mcp_servers.corvenzo]
command = "/opt/corvenzo/corvenzo-mcp"
env = { CORVENZO_DB_PATH = "/home/u/mail.db" }
enabled = true
args = []

[profiles.a]
model = "b"
)",
     R"(mcp_servers.other.command = "o"
model = "o3"

[profiles.a]
model = "b"
)",
     R"(mcp_servers.corvenzo.command = "/x/corvenzo-mcp"
mcp_servers.corvenzo.env.CORVENZO_DB_PATH = "/d"
mcp_servers.other.command = "o"
model = "o3"

[profiles.a]
model = "b"
)"},
    {"dotted keys inside [mcp_servers]",
     R"([mcp_servers]
corvenzo.command = "/x/corvenzo-mcp"
other.command = "o"
corvenzo.enabled = false

[profiles.a]
model = "b"
)",
     R"([mcp_servers]
other.command = "o"

[mcp_servers.corvenzo]
command = "/opt/corvenzo/corvenzo-mcp"
enabled = true
args = []
env = { CORVENZO_DB_PATH = "/home/u/mail.db" }

[profiles.a]
model = "b"
)",
     R"([mcp_servers]
other.command = "o"

[profiles.a]
model = "b"
)",
     R"([mcp_servers]
corvenzo.command = "/x/corvenzo-mcp"
other.command = "o"
corvenzo.enabled = false

[profiles.a]
model = "b"
)"},
    {"quoted keys",
     R"([mcp_servers."corvenzo"]
command = "/x/corvenzo-mcp"

[mcp_servers."corvenzo".env]
"CORVENZO_DB_PATH" = "/d"
)",
     R"([mcp_servers.corvenzo]
command = "/opt/corvenzo/corvenzo-mcp"
env = { CORVENZO_DB_PATH = "/home/u/mail.db" }
enabled = true
args = []
)",
     "",
     R"([mcp_servers."corvenzo"]
command = "/x/corvenzo-mcp"

[mcp_servers."corvenzo".env]
"CORVENZO_DB_PATH" = "/d"
)"},
    {"an entry spread over the file",
     R"([mcp_servers.corvenzo]
command = "/x/corvenzo-mcp"

[profiles.a]
model = "b"

[mcp_servers.corvenzo.env]
CORVENZO_DB_PATH = "/d"

[profiles.b]
model = "c"
)",
     R"([mcp_servers.corvenzo]
command = "/opt/corvenzo/corvenzo-mcp"
env = { CORVENZO_DB_PATH = "/home/u/mail.db" }
enabled = true
args = []

[profiles.a]
model = "b"

[profiles.b]
model = "c"
)",
     R"([profiles.a]
model = "b"

[profiles.b]
model = "c"
)",
     R"([mcp_servers.corvenzo]
command = "/x/corvenzo-mcp"

[profiles.a]
model = "b"

[mcp_servers.corvenzo.env]
CORVENZO_DB_PATH = "/d"

[profiles.b]
model = "c"
)"},
    {"an earlier entry whose env holds QUILLPOST_DB_PATH",
     R"([mcp_servers.quillpost]
command = "/Applications/Quillpost.app/quillpost-mcp"
args = ["--x"]

[mcp_servers.quillpost.env]
QUILLPOST_DB_PATH = "/old/q.db"
TZ = "UTC"
)",
     R"([mcp_servers.corvenzo]
command = "/opt/corvenzo/corvenzo-mcp"
args = []
env = { TZ = "UTC", CORVENZO_DB_PATH = "/home/u/mail.db" }
enabled = true
)",
     "",
     R"([mcp_servers.corvenzo]
command = "/opt/corvenzo/corvenzo-mcp"
args = []
env = { TZ = "UTC", CORVENZO_DB_PATH = "/old/q.db" }
)"},
    {"an earlier entry whose QUILLPOST_DB_PATH is not a string",
     R"([mcp_servers.quillpost]
command = "/q/quillpost-mcp"
env = { QUILLPOST_DB_PATH = 3 }
)",
     R"([mcp_servers.corvenzo]
command = "/opt/corvenzo/corvenzo-mcp"
env = { CORVENZO_DB_PATH = "/home/u/mail.db" }
enabled = true
args = []
)",
     "",
     R"([mcp_servers.corvenzo]
command = "/opt/corvenzo/corvenzo-mcp"
env = { CORVENZO_DB_PATH = "/home/u/mail.db" }
args = []
)"},
    {"an earlier entry with enabled = false and CORVENZO_DB_PATH",
     R"([mcp_servers.quillpost]
command = "/q/quillpost-mcp"
enabled = false

[mcp_servers.quillpost.env]
QUILLPOST_DB_PATH = "/old/q.db"
CORVENZO_DB_PATH = "/kept.db"

[tui]
theme = "dark"
)",
     R"([mcp_servers.corvenzo]
command = "/opt/corvenzo/corvenzo-mcp"
enabled = true
env = { CORVENZO_DB_PATH = "/home/u/mail.db" }
args = []

[tui]
theme = "dark"
)",
     R"([tui]
theme = "dark"
)",
     R"([mcp_servers.corvenzo]
command = "/opt/corvenzo/corvenzo-mcp"
enabled = false
env = { CORVENZO_DB_PATH = "/kept.db" }
args = []

[tui]
theme = "dark"
)"},
};

TEST(TomlEdit, EachModeWritesTheExpectedBytes) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    // Whole strings are compared, so blank lines and CRLF count. Placement counts too: in the case
    // with dotted keys at the root, the new header must come after `model = "o3"`, because a
    // header above that line would pull model into our table.
    EXPECT_EQ(connector_edit(c.input, Mode::Link), c.link);
    // Unlink takes out either name, with its sub-tables and dotted keys wherever they stand.
    // Comments above the entry stay, as "# our mail" does in the first case, and a file that held
    // nothing else becomes empty.
    EXPECT_EQ(connector_edit(c.input, Mode::Unlink), c.unlink);
    // Only the four cases with a quillpost entry change here; in the others the input comes back
    // without a call to edit.
    EXPECT_EQ(connector_edit(c.input, Mode::Migrate), c.migrate);
  }
}

TEST(TomlEdit, LinkTwiceIsLinkOnceAndUnlinkUndoesLink) {
  for (const Case& c : kCases) {
    // A refused case has no linked text to start from.
    if (c.link == kError) continue;
    SCOPED_TRACE(c.label);
    // The expected link text is itself the input, so linking a file that is already linked must
    // not change a single byte.
    EXPECT_EQ(connector_edit(c.link, Mode::Link), c.link);
    auto doc = Document::parse(c.input);
    ASSERT_TRUE(doc);
    auto name = our_name(*doc);
    // This checks the Result, not the optional in it: an input without our entry is fine and is
    // handled by value_or below.
    ASSERT_TRUE(name);
    // Link renames a quillpost entry to corvenzo, so the input has to lose the name it really had.
    // For `model = 1` with a quillpost entry, link then unlink leaves only model; the input
    // without quillpost leaves model and an empty mcp_servers, which is dropped, so both sides
    // hold model = 1 alone. With no entry in the input, erasing "corvenzo" from it changes
    // nothing.
    EXPECT_EQ(document_without(connector_edit(c.link, Mode::Unlink), "corvenzo"),
              document_without(c.input, name->value_or("corvenzo")));
  }
}

TEST(TomlEdit, ReadsTheEntryAsTheConnectorNeedsIt) {
  struct Row {
    const char* text;
    const char* name;
    // std::nullopt means the document has no such entry, while EntryValues{} means the entry is
    // there but none of its values can be used. The values stand in the order command, archive
    // path, enabled; where enabled is absent, true is expected.
    std::optional<EntryValues> expected;
  };
  const Row rows[] = {
      {"", "corvenzo", std::nullopt},
      {"[mcp_servers.other]\ncommand = \"o\"\n", "corvenzo", std::nullopt},
      {"[mcp_servers.corvenzo]\ncommand = \"/a/corvenzo-mcp\"\nenabled = false\nenv.CORVENZO_DB_PATH = "
       "\"/m\"\n",
       "corvenzo", EntryValues{"/a/corvenzo-mcp", "/m", false}},
      // The current key wins over the earlier one; a non-string value counts as none.
      {"mcp_servers.quillpost = { command = \"q\", env = { QUILLPOST_DB_PATH = \"/q\", CORVENZO_DB_PATH = "
       "\"/c\" } }",
       "quillpost", EntryValues{"q", "/c", true}},
      {"[mcp_servers.quillpost.env]\nQUILLPOST_DB_PATH = \"/q\"\n", "quillpost",
       EntryValues{std::nullopt, "/q", true}},
      {"[mcp_servers.quillpost]\nenv = { QUILLPOST_DB_PATH = 3 }\nenabled = \"no\"\ncommand = 1\n",
       "quillpost", EntryValues{}},
      // An env that is not a table gives no archive path here (linking refuses it).
      {"[mcp_servers.corvenzo]\ncommand = \"c\"\nenv = \"x\"\n", "corvenzo",
       EntryValues{"c", std::nullopt, true}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto doc = Document::parse(row.text);
    // ASSERT rather than EXPECT, since the next line dereferences the document.
    ASSERT_TRUE(doc) << doc.error().message();
    auto entry = doc->entry(row.name);
    ASSERT_TRUE(entry) << entry.error().message();
    // Both sides are optionals, so an absent entry matches only std::nullopt and never an entry
    // with empty values.
    EXPECT_EQ(*entry, row.expected);
  }
}

TEST(TomlEdit, RefusesWhatItCannotReadOrEdit) {
  struct Row {
    const char* text;
    // Empty asks for a new entry, as connector_edit does when our_name finds none. The two rows
    // that use it have an mcp_servers that is not a table, so there is no place to add one.
    std::optional<std::string_view> name;
    Mode mode;
    // Kinds are told apart by the address of the kind object, not by their message.
    const base::ErrorKind* kind;
  };
  // A hex escape in a C++ string swallows every hex digit after it, so the character following one
  // in these texts must not be such a digit. The last row can't be reached through connector_edit,
  // where our_name would pick "corvenzo" first; it names "quillpost" directly to test the editor's
  // own check.
  const Row rows[] = {
      {"a = \"\xff\"\n", "corvenzo", Mode::Link, &unreadable},
      {"a = \n", "corvenzo", Mode::Link, &unreadable},
      {"a = 1\na = 2\n", "corvenzo", Mode::Link, &unreadable},
      // toml++ asserts on a header that starts with a comment; the parser's error must come instead.
      {"[#\n", "corvenzo", Mode::Link, &unreadable},
      {"[[#x]]\n", "corvenzo", Mode::Link, &unreadable},
      // ... and misjudges these characters where it looks for whitespace.
      {"a = 1\xC3\xA9\n", "corvenzo", Mode::Link, &unreadable},
      {"a = 1\xEF\xAC\xB0\n", "corvenzo", Mode::Link, &unreadable},
      {"mcp_servers = 3\n", std::nullopt, Mode::Link, &unreadable},
      {"[[mcp_servers]]\nname = \"x\"\n", std::nullopt, Mode::Link, &unreadable},
      {"[mcp_servers]\ncorvenzo = \"x\"\n", "corvenzo", Mode::Unlink, &unreadable},
      {"[[mcp_servers.corvenzo]]\ncommand = \"x\"\n", "corvenzo", Mode::Link, &unreadable},
      {"[mcp_servers.corvenzo]\ncommand = \"c\"\nenv = \"x\"\n", "corvenzo", Mode::Link, &unreadable},
      {"[mcp_servers.quillpost]\ncommand = \"c\"\nenv = [1]\n", "quillpost", Mode::Migrate, &unreadable},
      // Writing "corvenzo" over another program's entry of that name would lose it.
      {"[mcp_servers.corvenzo]\ncommand = \"other\"\n[mcp_servers.quillpost]\ncommand = \"q\"\n", "quillpost",
       Mode::Migrate, &check_failed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto doc = Document::parse(row.text);
    // A refusal may come from the parse or from the edit. Both end up in one Result, so a row
    // states only the kind of error and not the step that raised it, and edit is never called on a
    // failed parse.
    base::Result<std::string> out =
        doc ? doc->edit(row.name, row.mode, kExe, kDb) : base::unexpected(doc.error());
    // The error can only be read from a failed result, so an edit that succeeds has to stop the
    // test here.
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind(), row.kind) << out.error().message();
  }
}

}  // namespace
}  // namespace corvenzo::toml_edit
