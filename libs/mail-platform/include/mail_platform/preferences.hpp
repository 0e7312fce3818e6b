/*
 * Holds the preferences as one plain struct whose member initialisers are the defaults, and
 * describes that struct to the codec in base. Two things drive the conversion to and from text:
 * the EnumTraits specialisations, which pair each enumerator with its word, and the table returned
 * by fields(), which pairs each JSON key with a member and its default. A caller loads a value,
 * changes members directly and saves it; nothing is written until save is called. A new preference
 * therefore needs a member with an initialiser and a table entry, and a new enumerator needs an
 * entry in its traits.
 */
#pragma once
// The user's 42 preferences of the desktop application, kept in one JSON file ("preferences.json"), read once
// at start-up and rewritten whole after every change.
//
//   auto prefs = mail_platform::Preferences::load(paths.preferences_path);  // the defaults when no file
//   prefs->syncMinutes = 10;
//   if (auto r = prefs->save(paths.preferences_path); !r) toast(r.error().message());
//
// Errors are Italian texts for the user ("Preferenze non valide", ...), with the underlying error as cause.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/codec.hpp"
#include "base/error.hpp"

namespace mail_platform {

// These enums are declared ahead of the traits because the specialisations below name their
// enumerators, and ahead of Preferences because its members use them.
enum class Appearance { system, light, dark };
enum class Accent { blue, indigo, violet, teal, orange, graphite };
enum class StartScreen { home, inbox, tasks };
// The trailing underscore is there because short is a C++ keyword; the traits map this enumerator
// to the plain word "short", so the underscore stays out of the text form.
enum class AiLength { short_, balanced, detailed };
enum class AiCreativity { precise, balanced, creative };
enum class RemoteImages { ask, always };
enum class UpdateChannel { stable, beta };

}  // namespace mail_platform

namespace base::codec {

// A specialisation has to be declared in the template's own namespace or one enclosing it, which
// is why mail_platform is closed before this block and reopened after it. It must also come before
// the first use that would instantiate the traits for that enum, so these stand ahead of fields().
template <>
struct EnumTraits<mail_platform::Appearance> {
  using E = mail_platform::Appearance;
  static constexpr std::array<std::pair<E, std::string_view>, 3> values{
      {{E::system, "system"}, {E::light, "light"}, {E::dark, "dark"}}};
};
template <>
struct EnumTraits<mail_platform::Accent> {
  using E = mail_platform::Accent;
  // The array length is written by hand and has to grow with the enum. Too many entries do not
  // compile, but too few do: a length of 7 with these six pairs would leave a seventh pair
  // value-initialised, that is blue with an empty text.
  static constexpr std::array<std::pair<E, std::string_view>, 6> values{{{E::blue, "blue"},
                                                                         {E::indigo, "indigo"},
                                                                         {E::violet, "violet"},
                                                                         {E::teal, "teal"},
                                                                         {E::orange, "orange"},
                                                                         {E::graphite, "graphite"}}};
};
template <>
struct EnumTraits<mail_platform::StartScreen> {
  using E = mail_platform::StartScreen;
  static constexpr std::array<std::pair<E, std::string_view>, 3> values{
      {{E::home, "home"}, {E::inbox, "inbox"}, {E::tasks, "tasks"}}};
};
template <>
struct EnumTraits<mail_platform::AiLength> {
  using E = mail_platform::AiLength;
  // Pairing is by enumerator, not by position, so reordering the enum leaves the words unchanged,
  // while editing a word changes what the codec is given for that value.
  static constexpr std::array<std::pair<E, std::string_view>, 3> values{
      {{E::short_, "short"}, {E::balanced, "balanced"}, {E::detailed, "detailed"}}};
};
template <>
struct EnumTraits<mail_platform::AiCreativity> {
  using E = mail_platform::AiCreativity;
  static constexpr std::array<std::pair<E, std::string_view>, 3> values{
      {{E::precise, "precise"}, {E::balanced, "balanced"}, {E::creative, "creative"}}};
};
template <>
struct EnumTraits<mail_platform::RemoteImages> {
  using E = mail_platform::RemoteImages;
  static constexpr std::array<std::pair<E, std::string_view>, 2> values{
      {{E::ask, "ask"}, {E::always, "always"}}};
};
template <>
struct EnumTraits<mail_platform::UpdateChannel> {
  using E = mail_platform::UpdateChannel;
  static constexpr std::array<std::pair<E, std::string_view>, 2> values{
      {{E::stable, "stable"}, {E::beta, "beta"}}};
};

}  // namespace base::codec

namespace mail_platform {

// A file larger than this is refused unread.
inline constexpr size_t kMaxPreferencesBytes = 1048576;

// A plain value type: copies are independent, and changing a member touches neither the file nor
// any other copy.
struct Preferences {
  Appearance appearance = Appearance::system;
  Accent accent = Accent::blue;
  std::string language = "it";
  bool notificationsEnabled = true;
  // Separate from remoteImages further down: each has its own key and default (false here, ask
  // there), and setting one does not change the other.
  bool remoteImagesEnabled = false;
  bool launchAtLogin = false;
  StartScreen startScreen = StartScreen::home;
  uint32_t syncMinutes = 5;
  bool dockBadge = true;
  bool menuBarIcon = true;
  bool notifySound = true;
  bool notifyPreview = true;
  std::vector<std::string> notifyMutedAccounts;
  bool accessBanner = true;
  // Signed, unlike the other whole-number preferences, so the type admits negative values as well
  // as the default 0.
  int32_t markReadDelay = 0;
  RemoteImages remoteImages = RemoteImages::ask;
  float messageZoom = 1.0f;
  // Eight bits wide: assigning a larger number wraps, so 258 would be stored as 2.
  uint8_t previewLines = 2;
  bool showSenderIcons = true;
  uint32_t awaitingReplyDays = 7;
  float sidebarWidth = 260.0f;
  float listWidth = 380.0f;
  // Having no default account is a state of its own, distinct from holding a text; test for a
  // value before reading it.
  std::optional<std::string> defaultAccount;
  bool checkAttachments = true;
  bool checkSubject = true;
  bool quoteOriginal = true;
  uint32_t undoSendSeconds = 5;
  bool aiEnabled = true;
  bool aiSummaries = true;
  bool aiWriting = true;
  bool aiAsk = true;
  bool aiUseStyle = true;
  AiLength aiLength = AiLength::balanced;
  std::string aiLanguage;
  AiCreativity aiCreativity = AiCreativity::balanced;
  std::string aiCustomInstructions;
  bool tasksAutoExtract = true;
  bool labelsAutoCatalogue = false;
  std::string mcpEndpoint;
  UpdateChannel updatesChannel = UpdateChannel::stable;
  bool updatesAutomatic = true;
  std::vector<std::string> dismissedNotices;

  // The defaults of every key.
  static Preferences defaults() { return Preferences{}; }

  // The preferences stored at `path`; the defaults when no file is there.
  static base::Result<Preferences> load(std::string_view path);
  // Replaces the file at `path` with all 42 keys in one step; on failure the previous file stays as it was.
  base::Result<void> save(std::string_view path) const;

  // The file's text as `save` writes it: indented by two spaces, no line break after the closing brace.
  std::string to_file_text() const;

  // Compares member by member: the floats exactly, without tolerance, and the two lists in order,
  // so the same muted accounts in another sequence count as a difference.
  bool operator==(const Preferences&) const = default;

  static constexpr std::string_view kTypeName = "Preferences";
  // The return type is deduced from the table, so the body has to stay in the header where users
  // can see it. Both statics are built once, on the first call, and C++ makes that safe when
  // several threads arrive together.
  static const auto& fields() {
    namespace c = base::codec;
    using P = Preferences;
    // Source of every default in the table, so a default is changed only at its member's
    // initialiser: syncMinutes = 5 there becomes the default of "syncMinutes" here. Being static
    // and built before the table, it outlives it.
    static const P d{};
    // The quoted key and the member pointer are independent: renaming a member leaves the key as
    // it was, whereas altering the quoted text makes it a different key from the one in files
    // already saved. Each row names its member twice, in the pointer and in the default, and the
    // two must agree; two booleans swapped by mistake would still compile.
    static const auto table = c::table<P>(
        c::field("appearance", &P::appearance).with_default(d.appearance),
        c::field("accent", &P::accent).with_default(d.accent),
        c::field("language", &P::language).with_default(d.language),
        c::field("notificationsEnabled", &P::notificationsEnabled).with_default(d.notificationsEnabled),
        c::field("remoteImagesEnabled", &P::remoteImagesEnabled).with_default(d.remoteImagesEnabled),
        c::field("launchAtLogin", &P::launchAtLogin).with_default(d.launchAtLogin),
        c::field("startScreen", &P::startScreen).with_default(d.startScreen),
        c::field("syncMinutes", &P::syncMinutes).with_default(d.syncMinutes),
        c::field("dockBadge", &P::dockBadge).with_default(d.dockBadge),
        c::field("menuBarIcon", &P::menuBarIcon).with_default(d.menuBarIcon),
        c::field("notifySound", &P::notifySound).with_default(d.notifySound),
        c::field("notifyPreview", &P::notifyPreview).with_default(d.notifyPreview),
        c::field("notifyMutedAccounts", &P::notifyMutedAccounts).with_default(d.notifyMutedAccounts),
        c::field("accessBanner", &P::accessBanner).with_default(d.accessBanner),
        c::field("markReadDelay", &P::markReadDelay).with_default(d.markReadDelay),
        c::field("remoteImages", &P::remoteImages).with_default(d.remoteImages),
        c::field("messageZoom", &P::messageZoom).with_default(d.messageZoom),
        c::field("previewLines", &P::previewLines).with_default(d.previewLines),
        c::field("showSenderIcons", &P::showSenderIcons).with_default(d.showSenderIcons),
        c::field("awaitingReplyDays", &P::awaitingReplyDays).with_default(d.awaitingReplyDays),
        c::field("sidebarWidth", &P::sidebarWidth).with_default(d.sidebarWidth),
        c::field("listWidth", &P::listWidth).with_default(d.listWidth),
        c::field("defaultAccount", &P::defaultAccount).with_default(d.defaultAccount),
        c::field("checkAttachments", &P::checkAttachments).with_default(d.checkAttachments),
        c::field("checkSubject", &P::checkSubject).with_default(d.checkSubject),
        c::field("quoteOriginal", &P::quoteOriginal).with_default(d.quoteOriginal),
        c::field("undoSendSeconds", &P::undoSendSeconds).with_default(d.undoSendSeconds),
        c::field("aiEnabled", &P::aiEnabled).with_default(d.aiEnabled),
        c::field("aiSummaries", &P::aiSummaries).with_default(d.aiSummaries),
        c::field("aiWriting", &P::aiWriting).with_default(d.aiWriting),
        c::field("aiAsk", &P::aiAsk).with_default(d.aiAsk),
        c::field("aiUseStyle", &P::aiUseStyle).with_default(d.aiUseStyle),
        c::field("aiLength", &P::aiLength).with_default(d.aiLength),
        c::field("aiLanguage", &P::aiLanguage).with_default(d.aiLanguage),
        c::field("aiCreativity", &P::aiCreativity).with_default(d.aiCreativity),
        c::field("aiCustomInstructions", &P::aiCustomInstructions).with_default(d.aiCustomInstructions),
        c::field("tasksAutoExtract", &P::tasksAutoExtract).with_default(d.tasksAutoExtract),
        c::field("labelsAutoCatalogue", &P::labelsAutoCatalogue).with_default(d.labelsAutoCatalogue),
        c::field("mcpEndpoint", &P::mcpEndpoint).with_default(d.mcpEndpoint),
        c::field("updatesChannel", &P::updatesChannel).with_default(d.updatesChannel),
        c::field("updatesAutomatic", &P::updatesAutomatic).with_default(d.updatesAutomatic),
        c::field("dismissedNotices", &P::dismissedNotices).with_default(d.dismissedNotices));
    // Returned by reference to the static, so callers share one table and may keep the reference
    // until static objects are destroyed at exit.
    return table;
  }
};

}  // namespace mail_platform
