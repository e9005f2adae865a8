/*
 * Keeps a snapshot's content in one SQLite file and reads it back. A save runs from
 * WriteSnapshotFile through WriteTables, which fills the tables in one transaction; a load runs
 * from ReadSnapshotFile, which checks the schema version before ReadTables fills a
 * SnapshotContent. The functions that take a device name cut its prefix off and open the file
 * anew, read-only, for the one table they need, so no connection outlives a call. In memory an
 * exchange names its read by index, in the file by row id, and the two table functions convert
 * between them.
 */
#include "snapshot/SnapshotFile.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace veltrane {

namespace {

// Plain CREATE TABLE statements fail when a table already exists, so the script needs an empty
// database. The inserts in WriteTables name no columns and rely on the order given here, so a
// change to a table must be carried into them and into the SELECTs of the readers.
const char* const kSchema = R"(
CREATE TABLE metadata (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE reads (
  id INTEGER PRIMARY KEY, core TEXT NOT NULL, what TEXT NOT NULL, time TEXT NOT NULL,
  ok INTEGER NOT NULL, reason TEXT NOT NULL);
CREATE TABLE exchanges (
  request BLOB PRIMARY KEY, reply BLOB NOT NULL, read_id INTEGER NOT NULL REFERENCES reads(id));
CREATE TABLE objects (
  core TEXT NOT NULL, selector INTEGER NOT NULL, length INTEGER NOT NULL, ok INTEGER NOT NULL,
  PRIMARY KEY (core, selector));
CREATE TABLE page_texts (
  core TEXT NOT NULL, page TEXT NOT NULL, text TEXT NOT NULL, PRIMARY KEY (core, page));
CREATE TABLE instruction_sets (position INTEGER PRIMARY KEY, file TEXT NOT NULL, text BLOB NOT NULL);
)";

// sqlite3_close refuses to close a connection that still has unfinalized statements. A Db
// therefore has to be declared before the Stmts made on it: locals are destroyed in reverse order.
struct DbClose {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StmtFinalize {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Db = std::unique_ptr<sqlite3, DbClose>;
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalize>;

// Null on failure, with the reason left in the connection for sqlite3_errmsg until the next call
// on it. A missing table already fails here, not at the first step, which is how the readers
// notice a file without it.
Stmt Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) return nullptr;
  return Stmt(s);
}

// Parameters count from 1. SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the
// string need not live until the step.
void BindText(sqlite3_stmt* s, int i, const std::string& text) {
  sqlite3_bind_text(s, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}
// Requests and replies are target bytes, not UTF-8: kept as blobs.
void BindBlob(sqlite3_stmt* s, int i, const std::string& bytes) {
  // An empty string still has a non-null data(), so it is bound as a zero-length blob and not as
  // NULL, which the NOT NULL columns would reject.
  sqlite3_bind_blob(s, i, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
}
// SQLite gives a null pointer for a zero-length blob as well as for NULL; both become an empty
// string here. The length is asked after the pointer, since fetching the value may convert it and
// change its size.
std::string ColumnBytes(sqlite3_stmt* s, int i) {
  const auto* data = static_cast<const char*>(sqlite3_column_blob(s, i));
  return data == nullptr ? std::string() : std::string(data, static_cast<size_t>(sqlite3_column_bytes(s, i)));
}

// Steps a prepared insert once and resets it for the next row.
bool StepOnce(sqlite3_stmt* s) {
  const bool done = sqlite3_step(s) == SQLITE_DONE;
  sqlite3_reset(s);
  // sqlite3_reset leaves the bound values in place; clearing them keeps a row from inheriting a
  // value of the row before.
  sqlite3_clear_bindings(s);
  return done;
}

std::string DbError(sqlite3* db, const std::string& what) { return what + ": " + sqlite3_errmsg(db); }

// Gives the error text, or nothing once committed. A return between BEGIN and COMMIT leaves the
// transaction open; closing the connection rolls it back, and WriteSnapshotFile then removes the
// file.
std::optional<std::string> WriteTables(sqlite3* db, const SnapshotContent& content) {
  if (sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) return DbError(db, "schema");
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  // The statements can be prepared only after the schema has run, since SQLite resolves table
  // names while preparing.
  Stmt meta = Prepare(db, "INSERT OR REPLACE INTO metadata VALUES (?, ?)");
  Stmt read = Prepare(db, "INSERT INTO reads VALUES (?, ?, ?, ?, ?, ?)");
  // A request asked twice keeps its first reply: the page's own read.
  Stmt exchange = Prepare(db, "INSERT OR IGNORE INTO exchanges VALUES (?, ?, ?)");
  Stmt object = Prepare(db, "INSERT OR REPLACE INTO objects VALUES (?, ?, ?, ?)");
  Stmt page = Prepare(db, "INSERT OR REPLACE INTO page_texts VALUES (?, ?, ?)");
  Stmt isa = Prepare(db, "INSERT OR REPLACE INTO instruction_sets VALUES (?, ?, ?)");
  if (!meta || !read || !exchange || !object || !page || !isa) return DbError(db, "statements");
  // Works on a copy, because content is const and one loaded from a file may carry that file's
  // older schema_version, which must not be written again.
  auto metadata = content.metadata;
  metadata["schema_version"] = std::to_string(kSnapshotSchemaVersion);
  for (const auto& [key, value] : metadata) {
    BindText(meta.get(), 1, key);
    BindText(meta.get(), 2, value);
    if (!StepOnce(meta.get())) return DbError(db, "metadata");
  }
  for (size_t i = 0; i < content.reads.size(); ++i) {
    const SnapshotRead& r = content.reads[i];
    // Row ids are the index plus one: reads[0] becomes row 1, and an exchange with readIndex 0
    // gets read_id 1 below.
    sqlite3_bind_int64(read.get(), 1, static_cast<sqlite3_int64>(i + 1));
    BindText(read.get(), 2, r.core);
    BindText(read.get(), 3, r.what);
    BindText(read.get(), 4, r.time);
    sqlite3_bind_int(read.get(), 5, r.ok ? 1 : 0);
    BindText(read.get(), 6, r.reason);
    if (!StepOnce(read.get())) return DbError(db, "reads");
  }
  for (const auto& [readIndex, e] : content.exchanges) {
    BindBlob(exchange.get(), 1, e.request);
    BindBlob(exchange.get(), 2, e.reply);
    sqlite3_bind_int64(exchange.get(), 3, static_cast<sqlite3_int64>(readIndex + 1));
    if (!StepOnce(exchange.get())) return DbError(db, "exchanges");
  }
  for (const SnapshotObject& o : content.objects) {
    BindText(object.get(), 1, o.core);
    // Selectors are unsigned 32-bit values. Bound as int64, 0x80000000 stays positive, where a
    // 32-bit bind would store a negative number.
    sqlite3_bind_int64(object.get(), 2, o.selector);
    sqlite3_bind_int64(object.get(), 3, o.length);
    sqlite3_bind_int(object.get(), 4, o.ok ? 1 : 0);
    if (!StepOnce(object.get())) return DbError(db, "objects");
  }
  for (const auto& [key, text] : content.pageTexts) {
    BindText(page.get(), 1, key.first);
    BindText(page.get(), 2, key.second);
    BindText(page.get(), 3, text);
    if (!StepOnce(page.get())) return DbError(db, "page texts");
  }
  for (const SnapshotInstructionSet& set : content.instructionSets) {
    sqlite3_bind_int(isa.get(), 1, set.position);
    BindText(isa.get(), 2, set.file);
    // Description files are Windows-1251 text, not UTF-8.
    BindBlob(isa.get(), 3, set.text);
    if (!StepOnce(isa.get())) return DbError(db, "instruction sets");
  }
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return DbError(db, "commit");
  return std::nullopt;
}

// A file of version 1 has no such table: it keeps no descriptions.
std::vector<SnapshotInstructionSet> ReadInstructionSets(sqlite3* db) {
  std::vector<SnapshotInstructionSet> sets;
  Stmt isa = Prepare(db, "SELECT position, file, text FROM instruction_sets ORDER BY position");
  while (isa && sqlite3_step(isa.get()) == SQLITE_ROW)
    sets.push_back({sqlite3_column_int(isa.get(), 0), ColumnBytes(isa.get(), 1), ColumnBytes(isa.get(), 2)});
  return sets;
}

// Returns false, with content untouched, when one of the five statements does not prepare. The
// instruction sets stay out of that check, since a version 1 file lacks their table and is still a
// valid snapshot.
bool ReadTables(sqlite3* db, SnapshotContent& content) {
  Stmt meta = Prepare(db, "SELECT key, value FROM metadata");
  Stmt read = Prepare(db, "SELECT id, core, what, time, ok, reason FROM reads ORDER BY id");
  Stmt exchange = Prepare(db, "SELECT request, reply, read_id FROM exchanges");
  Stmt object = Prepare(db, "SELECT core, selector, length, ok FROM objects");
  Stmt page = Prepare(db, "SELECT core, page, text FROM page_texts");
  if (!meta || !read || !exchange || !object || !page) return false;
  auto text = [](sqlite3_stmt* s, int i) { return ColumnBytes(s, i); };
  while (sqlite3_step(meta.get()) == SQLITE_ROW) content.metadata[text(meta.get(), 0)] = text(meta.get(), 1);
  // Maps row ids to positions in content.reads, so the ids need not be consecutive: rows 3 and 7
  // get indexes 0 and 1, and an exchange with read_id 7 is then filed under 1.
  std::map<sqlite3_int64, size_t> indexOfId;
  while (sqlite3_step(read.get()) == SQLITE_ROW) {
    indexOfId[sqlite3_column_int64(read.get(), 0)] = content.reads.size();
    content.reads.push_back({text(read.get(), 1), text(read.get(), 2), text(read.get(), 3),
                             sqlite3_column_int(read.get(), 4) != 0, text(read.get(), 5)});
  }
  while (sqlite3_step(exchange.get()) == SQLITE_ROW) {
    const auto id = indexOfId.find(sqlite3_column_int64(exchange.get(), 2));
    content.exchanges.push_back({id == indexOfId.end() ? 0 : id->second,
                                 {ColumnBytes(exchange.get(), 0), ColumnBytes(exchange.get(), 1)}});
  }
  while (sqlite3_step(object.get()) == SQLITE_ROW) {
    content.objects.push_back({text(object.get(), 0),
                               static_cast<uint32_t>(sqlite3_column_int64(object.get(), 1)),
                               static_cast<uint32_t>(sqlite3_column_int64(object.get(), 2)),
                               sqlite3_column_int(object.get(), 3) != 0});
  }
  while (sqlite3_step(page.get()) == SQLITE_ROW)
    content.pageTexts[{text(page.get(), 0), text(page.get(), 1)}] = text(page.get(), 2);
  content.instructionSets = ReadInstructionSets(db);
  return true;
}

}  // namespace

size_t SnapshotContent::FailedReads() const {
  return static_cast<size_t>(
      std::count_if(reads.begin(), reads.end(), [](const SnapshotRead& r) { return !r.ok; }));
}

std::optional<std::string> WriteSnapshotFile(const std::string& path, const SnapshotContent& content) {
  const std::string temporary = path + ".part";
  std::error_code ignored;
  // A leftover from an interrupted save would already hold the tables, and the schema script would
  // fail on it.
  std::filesystem::remove(temporary, ignored);
  std::optional<std::string> error;
  {
    sqlite3* raw = nullptr;
    const int opened =
        sqlite3_open_v2(temporary.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // Takes the handle before the result is looked at, because SQLite usually hands one out even
    // when the open fails and it must be closed too. The block ends here so that the database is
    // closed before the rename.
    Db db(raw);
    error =
        opened != SQLITE_OK ? std::optional<std::string>(DbError(raw, temporary)) : WriteTables(raw, content);
  }
  if (!error) {
    // rename clears the code on success, so an error left by the removal above cannot be mistaken
    // for its own.
    std::filesystem::rename(temporary, path, ignored);
    if (ignored) error = path + ": " + ignored.message();
  }
  if (error) std::filesystem::remove(temporary, ignored);
  return error;
}

std::string SnapshotCaption(const std::string& path, const SnapshotMetadata& metadata) {
  auto item = [&metadata](const char* key) {
    const auto it = metadata.find(key);
    return it == metadata.end() ? std::string() : it->second;
  };
  return "Snapshot " + path + ", taken " + item("taken") + " on " + item("device");
}

namespace {

// Cuts the prefix by its length without comparing it: "snapshot:/tmp/a" gives "/tmp/a". Pass only
// names for which IsSnapshotDevice holds; on a name shorter than the prefix substr throws.
std::string PathOf(const std::string& device) {
  return device.substr(std::string_view(kSnapshotDevicePrefix).size());
}

}  // namespace

// Does not look at the schema version, so a newer file can still be captioned. A file without a
// metadata table gives none, while an empty table gives an empty map.
std::optional<SnapshotMetadata> ReadSnapshotMetadata(const std::string& device) {
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(PathOf(device).c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  Db db(raw);
  Stmt meta = opened == SQLITE_OK ? Prepare(raw, "SELECT key, value FROM metadata") : nullptr;
  if (!meta) return std::nullopt;
  SnapshotMetadata metadata;
  while (sqlite3_step(meta.get()) == SQLITE_ROW)
    metadata[ColumnBytes(meta.get(), 0)] = ColumnBytes(meta.get(), 1);
  return metadata;
}

std::vector<SnapshotInstructionSet> ReadSnapshotInstructionSets(const std::string& device) {
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(PathOf(device).c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  Db db(raw);
  return opened == SQLITE_OK ? ReadInstructionSets(raw) : std::vector<SnapshotInstructionSet>{};
}

size_t ReadSnapshotFailedReads(const std::string& device) {
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(PathOf(device).c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  Db db(raw);
  // COUNT yields one row even for an empty table, so a missing row means an error and is reported
  // as 0.
  Stmt count = opened == SQLITE_OK ? Prepare(raw, "SELECT COUNT(*) FROM reads WHERE ok = 0") : nullptr;
  if (!count || sqlite3_step(count.get()) != SQLITE_ROW) return 0;
  return static_cast<size_t>(sqlite3_column_int64(count.get(), 0));
}

std::string NotReadLine(size_t failed) {
  if (failed == 0) return {};
  return std::to_string(failed) + (failed == 1 ? " object not read" : " objects not read");
}

std::string SnapshotDeviceCaption(const std::string& device) {
  const auto metadata = ReadSnapshotMetadata(device);
  return metadata ? SnapshotCaption(PathOf(device), *metadata) : device;
}

// Reads back the keys that TakeSnapshot writes. A present transfer_form other than "binary" gives
// false, while a missing one leaves the field unset.
SnapshotTransfer SnapshotTransferOf(const SnapshotMetadata& metadata) {
  SnapshotTransfer transfer;
  if (const auto form = metadata.find("transfer_form"); form != metadata.end())
    transfer.binary = form->second == "binary";
  if (const auto size = metadata.find("block_size"); size != metadata.end()) {
    // atoi gives 0 for text that is no number, so "512" sets 512, while "abc" or "-1" leaves the
    // size unset.
    if (const int bytes = std::atoi(size->second.c_str()); bytes > 0) transfer.blockSize = bytes;
  }
  return transfer;
}

// Either content or error is set: every failed check fills error and returns, and content is
// assigned only after the last one.
SnapshotLoad ReadSnapshotFile(const std::string& path) {
  SnapshotLoad load;
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  Db db(raw);
  if (opened != SQLITE_OK) {
    load.error = DbError(raw, path);
    return load;
  }
  // The version first: a newer file's other tables may not read as these.
  int fileVersion = 0;
  if (Stmt v = Prepare(raw, "SELECT value FROM metadata WHERE key = 'schema_version'");
      v && sqlite3_step(v.get()) == SQLITE_ROW) {
    fileVersion = std::atoi(ColumnBytes(v.get(), 0).c_str());
  }
  // SQLite reads a file only when it is first used, so a file that is no database opens without
  // error and ends up here: the query does not prepare and the version stays 0. A version text
  // that is no number lands here as well.
  if (fileVersion <= 0) {
    load.error = path + " is not a snapshot: it has no schema version";
    return load;
  }
  if (fileVersion > kSnapshotSchemaVersion) {
    load.error = path + " has snapshot schema version " + std::to_string(fileVersion) +
                 "; this Veltrane reads up to version " + std::to_string(kSnapshotSchemaVersion);
    return load;
  }
  SnapshotContent content;
  if (!ReadTables(raw, content)) {
    load.error = path + " is not a snapshot: " + sqlite3_errmsg(raw);
    return load;
  }
  load.content = std::move(content);
  return load;
}

}  // namespace veltrane
