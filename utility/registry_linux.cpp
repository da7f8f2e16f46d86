/*
 * Implements the registry calls on Linux over an SQLite file. Table reg_keys holds each key's
 * root, path and upper-cased fold; table reg_values holds values keyed by key id and folded name.
 * The open and create calls return numbers that a process-wide Store maps to a root, a path and
 * the requested access. Each call resolves its handle through that map and works on the database
 * under the Store mutex, reopening the database when the machine's path for it changes. String
 * values are stored as UTF-16LE with a terminator and converted to wide or ANSI text with Windows
 * sizes.
 */
#include "utility/registry.h"

#include <glib.h>
#include <sqlite3.h>

#include <map>
#include <mutex>
#include <cstring>
#include <cwchar>
#include <functional>
#include <optional>

#include "utility/codec.h"
#include "utility/machine.h"

namespace utility::reg {

namespace {

constexpr LONG kSuccess = 0;
constexpr LONG kNotFound = kErrorFileNotFound;

struct OpenKey {
  HKEY root;
  std::string path;   // UTF-8, backslash separated, no leading or trailing backslash
  REGSAM access;
};

// Process-wide state shared by every call; the mutex guards all of it, including the single cached
// connection.
struct Store {
  std::mutex mutex;
  sqlite3* db = nullptr;
  std::string dbPath;
  // Maps handles given out by openOrCreate to what they name; only RegCloseKey and resetForTest
  // remove entries.
  std::map<HKEY, OpenKey> handles;
  // Counts up from 0x1000, far below the predefined roots at 0x80000000, so a handle is never
  // mistaken for a root.
  HKEY nextHandle = 0x1000;
};

Store& store() {
  static Store* s = new Store();  // never destroyed: workers may use it during exit
  return *s;
}

// Every public call returns through here, so GetLastError afterwards equals the returned code.
LONG result(LONG code) {
  SetLastError(static_cast<DWORD>(code));
  return code;
}

bool isPredefined(HKEY k) { return k == HKEY_CURRENT_USER || k == HKEY_LOCAL_MACHINE || k == HKEY_CLASSES_ROOT; }

// Drops leading backslashes, collapses runs of them and strips trailing ones: "\\A\\\\B\\" becomes
// "A\\B".
std::string normalize(const std::string& subKey) {
  std::string out;
  for (char c : subKey) {
    char ch = c == '/' ? '/' : c;  // only "\" separates keys
    if (ch == '\\') {
      if (!out.empty() && out.back() != '\\') out += '\\';
    } else {
      out += ch;
    }
  }
  while (!out.empty() && out.back() == '\\') out.pop_back();
  return out;
}

// The name as Windows compares it: every UTF-16 unit upper-cased on its own (letters
// outside the Basic Multilingual Plane stay as they are; "ß" has no one-letter upper case).
std::string fold(const std::string& utf8) {
  std::wstring w = utf8ToWide(utf8);
  for (auto& c : w) {
    // Only values up to 0xFFFF are upper-cased, and an upper case that lands outside that range is
    // not taken.
    if (static_cast<char32_t>(c) > 0xFFFF) continue;
    gunichar up = g_unichar_toupper(static_cast<gunichar>(c));
    if (up <= 0xFFFF) c = static_cast<wchar_t>(up);
  }
  return wideToUtf8(w);
}

bool tableExists(sqlite3* db, const char* name) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?", -1, &st, nullptr) != SQLITE_OK)
    return false;
  sqlite3_bind_text(st, 1, name, -1, SQLITE_STATIC);
  bool found = sqlite3_step(st) == SQLITE_ROW;
  sqlite3_finalize(st);
  return found;
}

// Moves the keys and values of the earlier layout (tables "keys" and "vals", compared
// by SQLite's NOCASE) into the tables above, in one transaction.
bool takeOverEarlierLayout(sqlite3* db) {
  // Quick check outside the transaction, so an already migrated database costs no write lock.
  if (!tableExists(db, "keys")) return true;
  // BEGIN IMMEDIATE takes the write lock at once, so two processes cannot migrate at the same
  // time.
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
  bool ok = true;
  if (tableExists(db, "keys")) {  // another process may have moved them meanwhile
    // Old key id to new key id, used to move each value to its key's new row.
    std::map<sqlite3_int64, sqlite3_int64> newIds;
    sqlite3_stmt* read = nullptr;
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* find = nullptr;
    ok = sqlite3_prepare_v2(db, "SELECT id, root, path FROM keys ORDER BY id", -1, &read, nullptr) == SQLITE_OK &&
         sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO reg_keys(root, path, fold) VALUES(?, ?, ?)", -1, &insert,
                            nullptr) == SQLITE_OK &&
         sqlite3_prepare_v2(db, "SELECT id FROM reg_keys WHERE root=? AND fold=?", -1, &find, nullptr) == SQLITE_OK;
    // Old keys in id order: when two paths fold to the same text, INSERT OR IGNORE keeps the first
    // and both old ids map to that one row.
    while (ok && sqlite3_step(read) == SQLITE_ROW) {
      sqlite3_int64 oldId = sqlite3_column_int64(read, 0);
      sqlite3_int64 root = sqlite3_column_int64(read, 1);
      const char* text = reinterpret_cast<const char*>(sqlite3_column_text(read, 2));
      std::string path = text != nullptr ? text : "";
      std::string folded = fold(path);
      sqlite3_reset(insert);
      sqlite3_bind_int64(insert, 1, root);
      sqlite3_bind_text(insert, 2, path.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 3, folded.c_str(), -1, SQLITE_TRANSIENT);
      ok = sqlite3_step(insert) == SQLITE_DONE;
      sqlite3_reset(find);
      sqlite3_bind_int64(find, 1, root);
      sqlite3_bind_text(find, 2, folded.c_str(), -1, SQLITE_TRANSIENT);
      if (ok && sqlite3_step(find) == SQLITE_ROW) newIds[oldId] = sqlite3_column_int64(find, 0);
    }
    sqlite3_finalize(read);
    sqlite3_finalize(insert);
    sqlite3_finalize(find);
    read = insert = nullptr;
    // Values of keys that got no new id are skipped; values whose names fold alike keep the first
    // one read.
    ok = ok && sqlite3_prepare_v2(db, "SELECT key_id, name, type, data FROM vals", -1, &read, nullptr) == SQLITE_OK &&
         sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO reg_values(key_id, name, fold, type, data) VALUES(?, ?, ?, ?, ?)",
                            -1, &insert, nullptr) == SQLITE_OK;
    while (ok && sqlite3_step(read) == SQLITE_ROW) {
      auto id = newIds.find(sqlite3_column_int64(read, 0));
      if (id == newIds.end()) continue;
      const char* text = reinterpret_cast<const char*>(sqlite3_column_text(read, 1));
      std::string name = text != nullptr ? text : "";
      std::string folded = fold(name);
      sqlite3_reset(insert);
      sqlite3_bind_int64(insert, 1, id->second);
      sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 3, folded.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert, 4, sqlite3_column_int64(read, 2));
      sqlite3_bind_blob(insert, 5, sqlite3_column_blob(read, 3), sqlite3_column_bytes(read, 3), SQLITE_TRANSIENT);
      ok = sqlite3_step(insert) == SQLITE_DONE;
    }
    sqlite3_finalize(read);
    sqlite3_finalize(insert);
    // The old tables are dropped only when every row moved, so a failed run rolls back and leaves
    // them for the next open.
    ok = ok && sqlite3_exec(db, "DROP TABLE vals; DROP TABLE keys;", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  // On failure database() closes the connection and returns null, which callers report as access
  // denied.
  sqlite3_exec(db, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
  return ok;
}

// Opens the database of the current machine root (under the store mutex).
sqlite3* database(Store& s) {
  // The path follows the current machine root, so a root change makes the cached connection stale.
  std::string path = machine::registryDatabasePath();
  // Same path as the cached connection: reuse it.
  if (s.db != nullptr && s.dbPath == path) return s.db;
  if (s.db != nullptr) {
    sqlite3_close(s.db);
    s.db = nullptr;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  // Waits up to 10 seconds for another process's lock before a statement fails with a busy error.
  sqlite3_busy_timeout(db, 10000);
  // WAL lets one process read while another writes.
  sqlite3_exec(db, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr);
  // Names compare by their upper-case form ("fold"), made here rather than by SQLite,
  // whose NOCASE knows the ASCII letters only.
  const char* schema =
      "CREATE TABLE IF NOT EXISTS reg_keys(id INTEGER PRIMARY KEY, root INTEGER NOT NULL,"
      " path TEXT NOT NULL, fold TEXT NOT NULL, UNIQUE(root, fold));"
      "CREATE TABLE IF NOT EXISTS reg_values(key_id INTEGER NOT NULL, name TEXT NOT NULL, fold TEXT NOT NULL,"
      " type INTEGER NOT NULL, data BLOB, PRIMARY KEY(key_id, fold));";
  // Tables are created before the migration, because takeOverEarlierLayout inserts into them.
  if (sqlite3_exec(db, schema, nullptr, nullptr, nullptr) != SQLITE_OK || !takeOverEarlierLayout(db)) {
    sqlite3_close(db);
    return nullptr;
  }
  s.db = db;
  s.dbPath = path;
  return db;
}

std::optional<sqlite3_int64> findKeyId(sqlite3* db, HKEY root, const std::string& path) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT id FROM reg_keys WHERE root=? AND fold=?", -1, &st, nullptr) != SQLITE_OK)
    return std::nullopt;
  sqlite3_bind_int64(st, 1, static_cast<sqlite3_int64>(root));
  // Lookup is by fold, so "SOFTWARE\\x" finds a key stored as "Software\\X".
  sqlite3_bind_text(st, 2, fold(path).c_str(), -1, SQLITE_TRANSIENT);
  std::optional<sqlite3_int64> id;
  if (sqlite3_step(st) == SQLITE_ROW) id = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  return id;
}

// Creates the key and all its parents in one transaction.
bool createKeyPath(sqlite3* db, HKEY root, const std::string& path) {
  // One transaction, so a failed insert leaves no partial chain of parents.
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
  bool ok = true;
  std::size_t pos = 0;
  while (ok) {
    // Each pass takes the next longer prefix: "A\\B\\C" inserts "A", then "A\\B", then "A\\B\\C".
    std::size_t next = path.find('\\', pos);
    std::string prefix = path.substr(0, next);
    sqlite3_stmt* st = nullptr;
    ok = sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO reg_keys(root, path, fold) VALUES(?, ?, ?)", -1, &st,
                            nullptr) == SQLITE_OK;
    if (ok) {
      sqlite3_bind_int64(st, 1, static_cast<sqlite3_int64>(root));
      sqlite3_bind_text(st, 2, prefix.c_str(), -1, SQLITE_TRANSIENT);
      // INSERT OR IGNORE keeps an existing key with the spelling it was created with.
      sqlite3_bind_text(st, 3, fold(prefix).c_str(), -1, SQLITE_TRANSIENT);
      ok = sqlite3_step(st) == SQLITE_DONE;
    }
    sqlite3_finalize(st);
    if (next == std::string::npos) break;
    pos = next + 1;
  }
  sqlite3_exec(db, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
  return ok;
}

// Resolves a handle (predefined root or open key) plus a sub-key to (root, path).
bool resolve(Store& s, HKEY key, const std::string& subKey, HKEY& root, std::string& path, REGSAM* access) {
  // For an open key, the sub-key is appended to the stored path: a handle for "Software\\X" with
  // "Y" resolves to "Software\\X\\Y".
  std::string sub = normalize(subKey);
  // A predefined root needs no entry in the map and grants full access.
  if (isPredefined(key)) {
    root = key;
    path = sub;
    if (access) *access = KEY_ALL_ACCESS;
    return true;
  }
  auto it = s.handles.find(key);
  if (it == s.handles.end()) return false;
  root = it->second.root;
  path = it->second.path;
  if (!sub.empty()) path = path.empty() ? sub : path + "\\" + sub;
  if (access) *access = it->second.access;
  return true;
}

// With create false the key must already exist. An empty path names the root itself and is
// accepted without a database lookup. The handle records the access asked for, which later writes
// and deletes check.
LONG openOrCreate(HKEY key, const std::string& subKey, REGSAM access, HKEY* out, bool create) {
  if (out == nullptr) return result(kErrorInvalidParameter);
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  HKEY root;
  std::string path;
  if (!resolve(s, key, subKey, root, path, nullptr)) return result(kErrorInvalidHandle);
  sqlite3* db = database(s);
  // Any failure to open or set up the database is reported as access denied.
  if (db == nullptr) return result(kErrorAccessDenied);
  if (!path.empty()) {
    if (create) {
      if (!createKeyPath(db, root, path)) return result(kErrorAccessDenied);
    } else if (!findKeyId(db, root, path)) {
      return result(kErrorFileNotFound);
    }
  }
  HKEY h = s.nextHandle++;
  s.handles[h] = OpenKey{root, path, access};
  *out = h;
  return result(kSuccess);
}

// A value as stored in the database: non-string data keeps the caller's bytes unchanged.
struct RawValue {
  DWORD type = REG_NONE;
  std::string data;  // strings as UTF-16LE with their terminator
};

LONG queryRaw(HKEY key, const std::string& name, RawValue& value) {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  HKEY root;
  std::string path;
  if (!resolve(s, key, "", root, path, nullptr)) return kErrorInvalidHandle;
  sqlite3* db = database(s);
  if (db == nullptr) return kErrorAccessDenied;
  // Values sit only under named keys, so a handle for a bare root finds none.
  auto id = path.empty() ? std::optional<sqlite3_int64>() : findKeyId(db, root, path);
  if (!id) return kErrorFileNotFound;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT type, data FROM reg_values WHERE key_id=? AND fold=?", -1, &st, nullptr) !=
      SQLITE_OK)
    return kErrorAccessDenied;
  sqlite3_bind_int64(st, 1, *id);
  sqlite3_bind_text(st, 2, fold(name).c_str(), -1, SQLITE_TRANSIENT);
  LONG rc = kErrorFileNotFound;
  if (sqlite3_step(st) == SQLITE_ROW) {
    value.type = static_cast<DWORD>(sqlite3_column_int64(st, 0));
    const void* blob = sqlite3_column_blob(st, 1);
    int n = sqlite3_column_bytes(st, 1);
    value.data.assign(static_cast<const char*>(blob ? blob : ""), static_cast<std::size_t>(n));
    rc = kSuccess;
  }
  sqlite3_finalize(st);
  return rc;
}

LONG setRaw(HKEY key, const std::string& name, const RawValue& value) {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  HKEY root;
  std::string path;
  REGSAM access = 0;
  if (!resolve(s, key, "", root, path, &access)) return kErrorInvalidHandle;
  // KEY_READ (0x20019) lacks the KEY_SET_VALUE bit (0x0002); KEY_WRITE and KEY_ALL_ACCESS have it.
  if ((access & KEY_SET_VALUE) == 0) return kErrorAccessDenied;
  sqlite3* db = database(s);
  if (db == nullptr) return kErrorAccessDenied;
  // The key path is created again before each write, so a write lands even if the key row is gone.
  // A bare root takes no values.
  if (path.empty() || !createKeyPath(db, root, path)) return kErrorAccessDenied;
  auto id = findKeyId(db, root, path);
  if (!id) return kErrorFileNotFound;
  sqlite3_stmt* st = nullptr;
  // A value written again under another case keeps the name it was created with.
  if (sqlite3_prepare_v2(db,
                         "INSERT INTO reg_values(key_id, name, fold, type, data) VALUES(?, ?, ?, ?, ?)"
                         " ON CONFLICT(key_id, fold) DO UPDATE SET type=excluded.type, data=excluded.data",
                         -1, &st, nullptr) != SQLITE_OK)
    return kErrorAccessDenied;
  sqlite3_bind_int64(st, 1, *id);
  sqlite3_bind_text(st, 2, name.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 3, fold(name).c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(st, 4, value.type);
  sqlite3_bind_blob(st, 5, value.data.data(), static_cast<int>(value.data.size()), SQLITE_TRANSIENT);
  // Any step failure becomes access denied.
  LONG rc = sqlite3_step(st) == SQLITE_DONE ? kSuccess : static_cast<LONG>(kErrorAccessDenied);
  sqlite3_finalize(st);
  return rc;
}

bool isString(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ; }

// Windows-style copy-out: size query, ERROR_MORE_DATA, or the bytes.
LONG copyOut(const std::string& bytes, DWORD type, DWORD* typeOut, void* data, DWORD* dataBytes,
             DWORD windowsSize, const std::function<void(void*)>& writer) {
  if (typeOut) *typeOut = type;
  // With no size pointer, only a call without a buffer succeeds, and only the type is returned.
  if (dataBytes == nullptr) return data == nullptr ? kSuccess : static_cast<LONG>(kErrorInvalidParameter);
  // No buffer: report the size the data needs.
  if (data == nullptr) {
    *dataBytes = windowsSize;
    return kSuccess;
  }
  // A buffer smaller than windowsSize gets nothing, and the needed size is reported with
  // ERROR_MORE_DATA.
  if (*dataBytes < windowsSize) {
    *dataBytes = windowsSize;
    return kErrorMoreData;
  }
  writer(data);
  *dataBytes = windowsSize;
  (void)bytes;
  return kSuccess;
}

// Drops the stored terminator; stored data may lack one, which is why only a final zero is
// removed.
std::wstring wideFromStored(const std::string& utf16) {
  std::wstring w = utf16leToWide(utf16);
  if (!w.empty() && w.back() == L'\0') w.pop_back();
  return w;
}

// Adds the terminator before conversion so stored strings always end with one.
std::string storedFromWide(std::wstring w) {
  w.push_back(L'\0');
  return wideToUtf16le(w);
}

}  // namespace

// A null sub-key means the handle's own key.
LONG RegCreateKeyW(HKEY root, const wchar_t* subKey, HKEY* out) {
  return openOrCreate(root, subKey ? wideToUtf8(subKey) : "", KEY_ALL_ACCESS, out, true);
}
LONG RegCreateKeyExW(HKEY root, const wchar_t* subKey, REGSAM access, HKEY* out) {
  return openOrCreate(root, subKey ? wideToUtf8(subKey) : "", access, out, true);
}
LONG RegCreateKeyExA(HKEY root, const char* subKey, REGSAM access, HKEY* out) {
  return openOrCreate(root, subKey ? wideToUtf8(ansiToWide(subKey)) : "", access, out, true);
}
LONG RegOpenKeyW(HKEY root, const wchar_t* subKey, HKEY* out) {
  return openOrCreate(root, subKey ? wideToUtf8(subKey) : "", KEY_ALL_ACCESS, out, false);
}
LONG RegOpenKeyExW(HKEY root, const wchar_t* subKey, REGSAM access, HKEY* out) {
  return openOrCreate(root, subKey ? wideToUtf8(subKey) : "", access, out, false);
}
LONG RegOpenKeyExA(HKEY root, const char* subKey, REGSAM access, HKEY* out) {
  return openOrCreate(root, subKey ? wideToUtf8(ansiToWide(subKey)) : "", access, out, false);
}

LONG RegQueryValueExW(HKEY key, const wchar_t* valueName, DWORD* type, void* data, DWORD* dataBytes) {
  RawValue v;
  LONG rc = queryRaw(key, valueName ? wideToUtf8(valueName) : "", v);
  if (rc != kSuccess) return result(rc);
  // The size is the stored UTF-16 byte count, while the copy writes one wchar_t per unit decoded.
  if (v.type == REG_MULTI_SZ) {
    // Stored as Windows stores it; the caller gets the same units, counted in UTF-16 bytes.
    std::wstring units = utf16leToWide(v.data);
    return result(copyOut(v.data, v.type, type, data, dataBytes, static_cast<DWORD>(v.data.size()), [&](void* d) {
      std::wmemcpy(static_cast<wchar_t*>(d), units.data(), units.size());
    }));
  }
  if (!isString(v.type)) {
    return result(copyOut(v.data, v.type, type, data, dataBytes, static_cast<DWORD>(v.data.size()),
                          [&](void* d) { std::memcpy(d, v.data.data(), v.data.size()); }));
  }
  // The terminator is added back on copy, so text stored without one still arrives with one.
  std::wstring text = wideFromStored(v.data);
  // UTF-16 bytes of the text plus 2 for the zero: "Äb" gives 4 + 2 = 6.
  DWORD windowsSize = static_cast<DWORD>(wideToUtf16le(text).size() + 2);
  return result(copyOut(v.data, v.type, type, data, dataBytes, windowsSize, [&](void* d) {
    wchar_t* out = static_cast<wchar_t*>(d);
    std::wmemcpy(out, text.c_str(), text.size() + 1);
  }));
}

LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD* type, void* data, DWORD* dataBytes) {
  RawValue v;
  LONG rc = queryRaw(key, valueName ? wideToUtf8(ansiToWide(valueName)) : "", v);
  if (rc != kSuccess) return result(rc);
  if (v.type == REG_MULTI_SZ) {
    // Multi-string data is converted to the ANSI code page, and its size is that byte count.
    std::string bytes = wideToAnsi(utf16leToWide(v.data));
    return result(copyOut(v.data, v.type, type, data, dataBytes, static_cast<DWORD>(bytes.size()),
                          [&](void* d) { std::memcpy(d, bytes.data(), bytes.size()); }));
  }
  if (!isString(v.type)) {
    return result(copyOut(v.data, v.type, type, data, dataBytes, static_cast<DWORD>(v.data.size()),
                          [&](void* d) { std::memcpy(d, v.data.data(), v.data.size()); }));
  }
  // ANSI bytes plus one for the zero; this can differ from the stored UTF-16 size.
  std::string text = wideToAnsi(wideFromStored(v.data));
  return result(copyOut(v.data, v.type, type, data, dataBytes, static_cast<DWORD>(text.size() + 1),
                        [&](void* d) { std::memcpy(d, text.c_str(), text.size() + 1); }));
}

LONG RegSetValueExW(HKEY key, const wchar_t* valueName, DWORD type, const void* data, DWORD dataBytes) {
  RawValue v;
  v.type = type;
  if (isString(type)) {
    // dataBytes counts UTF-16 bytes; take at most that many characters up to a zero.
    const wchar_t* text = static_cast<const wchar_t*>(data);
    std::wstring w;
    // Reads at most dataBytes / 2 characters and stops at the first zero: "ab" with dataBytes 10
    // gives "ab".
    for (DWORD i = 0; text != nullptr && i < dataBytes / 2 && text[i] != L'\0'; ++i) w += text[i];
    v.data = storedFromWide(w);
  } else if (type == REG_MULTI_SZ) {
    // dataBytes counts UTF-16 bytes: the units are kept as given, zeros included.
    const wchar_t* text = static_cast<const wchar_t*>(data);
    std::wstring w;
    // Characters above 0xFFFF count as two units, as a surrogate pair would on Windows; stops once
    // the next character would exceed dataBytes / 2 units.
    for (DWORD units = 0, i = 0; text != nullptr;) {
      DWORD width = static_cast<char32_t>(text[i]) > 0xFFFF ? 2 : 1;
      if (units + width > dataBytes / 2) break;
      w += text[i++];
      units += width;
    }
    v.data = wideToUtf16le(w);
  } else if (data != nullptr) {
    // Other types store the bytes as given; null data stores an empty value.
    v.data.assign(static_cast<const char*>(data), dataBytes);
  }
  return result(setRaw(key, valueName ? wideToUtf8(valueName) : "", v));
}

LONG RegSetValueExA(HKEY key, const char* valueName, DWORD type, const void* data, DWORD dataBytes) {
  RawValue v;
  v.type = type;
  if (isString(type)) {
    const char* text = static_cast<const char*>(data);
    std::string a;
    // Copies at most dataBytes bytes and stops at the first zero, then converts through the ANSI
    // code page.
    for (DWORD i = 0; text != nullptr && i < dataBytes && text[i] != '\0'; ++i) a += text[i];
    v.data = storedFromWide(ansiToWide(a));
  } else if (type == REG_MULTI_SZ) {
    // Zeros between the strings survive because the whole byte range is converted, not just the
    // first string.
    if (data != nullptr) v.data = wideToUtf16le(ansiToWide(std::string(static_cast<const char*>(data), dataBytes)));
  } else if (data != nullptr) {
    v.data.assign(static_cast<const char*>(data), dataBytes);
  }
  return result(setRaw(key, valueName ? wideToUtf8(ansiToWide(valueName)) : "", v));
}

static LONG deleteValue(HKEY key, const std::string& name) {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  HKEY root;
  std::string path;
  REGSAM access = 0;
  if (!resolve(s, key, "", root, path, &access)) return kErrorInvalidHandle;
  // Deleting a value needs the same KEY_SET_VALUE right as writing it.
  if ((access & KEY_SET_VALUE) == 0) return kErrorAccessDenied;
  sqlite3* db = database(s);
  if (db == nullptr) return kErrorAccessDenied;
  auto id = path.empty() ? std::optional<sqlite3_int64>() : findKeyId(db, root, path);
  if (!id) return kErrorFileNotFound;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "DELETE FROM reg_values WHERE key_id=? AND fold=?", -1, &st, nullptr) != SQLITE_OK)
    return kErrorAccessDenied;
  sqlite3_bind_int64(st, 1, *id);
  sqlite3_bind_text(st, 2, fold(name).c_str(), -1, SQLITE_TRANSIENT);
  // A delete that matched no row gives ERROR_FILE_NOT_FOUND.
  LONG rc = sqlite3_step(st) == SQLITE_DONE ? (sqlite3_changes(db) > 0 ? kSuccess : kNotFound)
                                            : static_cast<LONG>(kErrorAccessDenied);
  sqlite3_finalize(st);
  return rc;
}

LONG RegDeleteValueW(HKEY key, const wchar_t* valueName) {
  return result(deleteValue(key, valueName ? wideToUtf8(valueName) : ""));
}
LONG RegDeleteValueA(HKEY key, const char* valueName) {
  return result(deleteValue(key, valueName ? wideToUtf8(ansiToWide(valueName)) : ""));
}

LONG RegCloseKey(HKEY key) {
  // Predefined roots are never in the map; closing one succeeds and does nothing.
  if (isPredefined(key)) return result(kSuccess);
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  // An unknown or already closed handle gives ERROR_INVALID_HANDLE.
  return result(s.handles.erase(key) > 0 ? kSuccess : static_cast<LONG>(kErrorInvalidHandle));
}

void resetForTest() {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.db != nullptr) sqlite3_close(s.db);
  s.db = nullptr;
  s.dbPath.clear();
  // Handles are cleared too, so every handle open before the reset becomes invalid.
  s.handles.clear();
}

}  // namespace utility::reg
