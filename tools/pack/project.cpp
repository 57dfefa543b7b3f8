/*
 * Turns a TOML project file into BuildOptions for the package builder. LoadProject parses the
 * file, refuses any top-level key outside a fixed set, then reads each value through Text,
 * Attributes and TableList. Every problem becomes a PackError that starts with the project's file
 * name, plus the shortcut or file number where one applies. Paths are resolved against the project
 * file's folder. Files collected from a source folder come first in the list, and [[file]] entries
 * are appended after them.
 */
#include "tools/pack/project.h"

#include <set>
#include <sstream>
#include <toml++/toml.h>

namespace vantrel::pack {

namespace fs = std::filesystem;

namespace {

// Checks only the keys of t itself; nested tables get their own call with their own set. Throws on
// the first unknown key in the table's iteration order.
void RejectUnknownKeys(const toml::table& t, const std::set<std::string>& known, const std::string& where) {
  for (const auto& [key, value] : t) {
    if (known.count(std::string(key.str())) == 0) {
      throw PackError(where + ": unknown key \"" + std::string(key.str()) + "\"");
    }
  }
}

// An absent key gives an empty string unless it is required. A present value that is not a string
// throws. An explicit "" passes even for a required key.
std::string Text(const toml::table& t, const char* key, const std::string& where, bool required = false) {
  const toml::node* n = t.get(key);
  if (!n) {
    if (required) throw PackError(where + ": \"" + key + "\" is missing");
    return {};
  }
  if (!n->is_string()) throw PackError(where + ": \"" + key + "\" must be a text");
  return n->value<std::string>().value_or("");
}

// With no "attributes" key the result is the archive bit alone, matching the FileSpec default. An
// empty list gives 0, with no bits set. A non-string item reads as "" and is rejected as the
// unknown attribute "". Repeated names just set the same bit again.
std::uint8_t Attributes(const toml::table& t, const std::string& where) {
  const toml::node* n = t.get("attributes");
  if (!n) return kAttrArchive;
  const toml::array* list = n->as_array();
  if (!list) throw PackError(where + ": \"attributes\" must be a list such as [\"readonly\", \"hidden\"]");
  std::uint8_t a = 0;
  for (const auto& item : *list) {
    const std::string name = item.value<std::string>().value_or("");
    if (name == "readonly") a |= kAttrReadOnly;
    else if (name == "hidden") a |= kAttrHidden;
    else if (name == "system") a |= kAttrSystem;
    else if (name == "archive") a |= kAttrArchive;
    else throw PackError(where + ": unknown attribute \"" + name + "\" (readonly, hidden, system, archive)");
  }
  return a;
}

// Returns null when the key is absent, so the caller's if skips the whole section. A value that is
// not an array of tables throws.
const toml::array* TableList(const toml::table& root, const char* key) {
  const toml::node* n = root.get(key);
  if (!n) return nullptr;
  const toml::array* a = n->as_array();
  if (!a || !a->is_array_of_tables()) throw PackError(std::string("\"") + key + "\" must be written as [[" + key + "]] tables");
  return a;
}

}  // namespace

Compression ParseCompression(const std::string& text) {
  if (text == "store") return Compression::Store;
  if (text == "fast") return Compression::Fast;
  if (text == "best") return Compression::Best;
  throw PackError("compression \"" + text + "\" is not one of store, fast, best");
}

ArchiveFormat ParseFormat(const std::string& text) {
  if (text == "current") return ArchiveFormat::Current;
  if (text == "classic") return ArchiveFormat::Classic;
  throw PackError("format \"" + text + "\" is not one of current, classic");
}

BuildOptions LoadProject(const fs::path& projectFile, const fs::path& sourceOverride) {
  toml::table root;
  try {
    root = toml::parse_file(projectFile.u8string());
  } catch (const toml::parse_error& e) {
    // Parse errors name the full path and the line and column where toml++ found the fault.
    std::ostringstream msg;
    msg << projectFile.u8string() << ":" << e.source().begin.line << ":" << e.source().begin.column << ": "
        << e.description();
    throw PackError(msg.str());
  }
  const std::string where = projectFile.filename().u8string();
  const fs::path base = projectFile.parent_path();
  RejectUnknownKeys(root,
                    {"appname", "version", "id", "publisher", "mainexe", "installsubfolder", "startmenufolder", "appdatafolder", "license",
                     "source", "compression", "format", "password", "title", "deffolder", "shortcut", "file"},
                    where);
  BuildOptions o;
  o.appname = Text(root, "appname", where, true);
  o.version = Text(root, "version", where);
  o.productid = Text(root, "id", where);
  o.publisher = Text(root, "publisher", where);
  o.mainexe = Text(root, "mainexe", where, true);
  o.installsubfolder = Text(root, "installsubfolder", where, true);
  o.startmenufolder = Text(root, "startmenufolder", where, true);
  o.appdatafolder = Text(root, "appdatafolder", where);
  o.title = Text(root, "title", where);
  o.password = Text(root, "password", where);
  // The contains guard keeps the BuildOptions default base folder when the key is absent. An
  // explicit "" replaces the default with an empty base.
  if (root.contains("deffolder")) o.deffolderBase = Text(root, "deffolder", where);
  if (root.contains("compression")) o.compression = ParseCompression(Text(root, "compression", where));
  if (root.contains("format")) o.format = ParseFormat(Text(root, "format", where));
  const std::string license = Text(root, "license", where);
  // An empty or absent license leaves licenseFile unset.
  if (!license.empty()) o.licenseFile = base / fs::u8path(license);
  const std::string source = Text(root, "source", where);
  // An override wins even when "source" is set, and it is used as given rather than joined to the
  // project folder.
  if (!sourceOverride.empty()) {
    o.files = CollectFolder(sourceOverride);
  } else if (!source.empty()) {
    o.files = CollectFolder(base / fs::u8path(source));
  }

  if (const toml::array* shortcuts = TableList(root, "shortcut")) {
    int i = 0;
    for (const auto& node : *shortcuts) {
      const toml::table& t = *node.as_table();
      // Numbering starts at 1, so the first [[shortcut]] table is reported as "shortcut 1".
      const std::string at = where + ": shortcut " + std::to_string(++i);
      RejectUnknownKeys(t, {"target", "caption"}, at);
      o.shortcuts.push_back({Text(t, "target", at, true), Text(t, "caption", at, true)});
    }
  }
  if (const toml::array* files = TableList(root, "file")) {
    int i = 0;
    for (const auto& node : *files) {
      const toml::table& t = *node.as_table();
      const std::string at = where + ": file " + std::to_string(++i);
      RejectUnknownKeys(t, {"source", "folder", "name", "attributes"}, at);
      FileSpec f;
      f.source = base / fs::u8path(Text(t, "source", at, true));
      f.relfolder = Text(t, "folder", at);
      // The name defaults to the source's last component: a source of "bin/app.exe" gives
      // "app.exe". A "name" key that is present wins, even when it is empty.
      f.name = t.contains("name") ? Text(t, "name", at) : f.source.filename().u8string();
      f.attributes = Attributes(t, at);
      o.files.push_back(std::move(f));
    }
  }
  return o;
}

}  // namespace vantrel::pack
