// The archive's schema as a sequence of migrations. The identifiers and the tables they create are a file
// format: archives copied from the earlier generation list a prefix of these identifiers and are brought
// forward from there, so nothing here may be renamed, reordered or edited once released.
#include "store/schema.hpp"

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace mail_core::store::schema {

namespace {

constexpr const char* kV1 = R"sql(
CREATE TABLE account(
  id TEXT PRIMARY KEY,
  displayName TEXT NOT NULL,
  email TEXT NOT NULL,
  senderName TEXT NOT NULL,
  provider TEXT NOT NULL,
  imapHost TEXT NOT NULL,
  imapPort INTEGER NOT NULL,
  smtpHost TEXT NOT NULL,
  smtpPort INTEGER NOT NULL,
  username TEXT NOT NULL,
  colorHex TEXT NOT NULL,
  signature TEXT NOT NULL DEFAULT '',
  sortOrder INTEGER NOT NULL DEFAULT 0,
  lastSyncAt DATETIME,
  lastError TEXT
);
CREATE TABLE folder(
  id TEXT PRIMARY KEY,
  accountId TEXT NOT NULL REFERENCES account(id) ON DELETE CASCADE,
  path TEXT NOT NULL,
  name TEXT NOT NULL,
  role TEXT NOT NULL,
  uidValidity INTEGER NOT NULL DEFAULT 0,
  lastUID INTEGER NOT NULL DEFAULT 0,
  unreadCount INTEGER NOT NULL DEFAULT 0,
  totalCount INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX folder_accountId ON folder(accountId);
CREATE TABLE message(
  id TEXT PRIMARY KEY,
  accountId TEXT NOT NULL REFERENCES account(id) ON DELETE CASCADE,
  folderId TEXT NOT NULL REFERENCES folder(id) ON DELETE CASCADE,
  folderRole TEXT NOT NULL,
  uid INTEGER NOT NULL,
  messageId TEXT,
  inReplyTo TEXT,
  threadKey TEXT NOT NULL,
  subject TEXT NOT NULL,
  fromName TEXT,
  fromAddress TEXT NOT NULL,
  toList TEXT NOT NULL,
  ccList TEXT NOT NULL,
  date DATETIME NOT NULL,
  isSeen BOOLEAN NOT NULL,
  isFlagged BOOLEAN NOT NULL,
  isAnswered BOOLEAN NOT NULL,
  hasAttachments BOOLEAN NOT NULL,
  snippet TEXT NOT NULL,
  textBody TEXT,
  htmlBody TEXT,
  bodyFetched BOOLEAN NOT NULL,
  attachments TEXT NOT NULL DEFAULT '[]'
);
CREATE INDEX message_folder_date ON message(folderId,date);
CREATE INDEX message_role_date ON message(folderRole,date);
CREATE INDEX message_thread ON message(threadKey);
CREATE VIRTUAL TABLE messageFts USING fts5(
  subject, fromName, fromAddress, snippet, textBody,
  content='message', content_rowid='rowid', tokenize='unicode61'
);
CREATE TRIGGER mail_next_fts_insert AFTER INSERT ON message BEGIN
  INSERT INTO messageFts(rowid, subject, fromName, fromAddress, snippet, textBody)
  VALUES (new.rowid, new.subject, new.fromName, new.fromAddress, new.snippet, new.textBody);
END;
CREATE TRIGGER mail_next_fts_delete AFTER DELETE ON message BEGIN
  INSERT INTO messageFts(messageFts, rowid, subject, fromName, fromAddress, snippet, textBody)
  VALUES ('delete', old.rowid, old.subject, old.fromName, old.fromAddress, old.snippet, old.textBody);
END;
CREATE TRIGGER mail_next_fts_update AFTER UPDATE ON message BEGIN
  INSERT INTO messageFts(messageFts, rowid, subject, fromName, fromAddress, snippet, textBody)
  VALUES ('delete', old.rowid, old.subject, old.fromName, old.fromAddress, old.snippet, old.textBody);
  INSERT INTO messageFts(rowid, subject, fromName, fromAddress, snippet, textBody)
  VALUES (new.rowid, new.subject, new.fromName, new.fromAddress, new.snippet, new.textBody);
END;
CREATE TABLE setting(
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE agentDraft(
  id TEXT PRIMARY KEY,
  accountId TEXT NOT NULL,
  "to" TEXT NOT NULL,
  cc TEXT NOT NULL,
  subject TEXT NOT NULL,
  body TEXT NOT NULL,
  inReplyToMessageId TEXT,
  agentName TEXT NOT NULL,
  createdAt DATETIME NOT NULL,
  status TEXT NOT NULL
);
CREATE TABLE agentAudit(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  tool TEXT NOT NULL,
  summary TEXT NOT NULL,
  allowed BOOLEAN NOT NULL,
  at DATETIME NOT NULL
);
)sql";

constexpr const char* kV2 = "ALTER TABLE account ADD COLUMN iconDomain TEXT;";
constexpr const char* kV3 = "ALTER TABLE account ADD COLUMN signatureConfig TEXT;";

constexpr const char* kV4 = R"sql(
CREATE TABLE task(
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  notes TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL,
  priority TEXT NOT NULL,
  labels TEXT NOT NULL,
  dueDate DATETIME,
  estimatedMinutes INTEGER,
  sourceMessageId TEXT,
  accountId TEXT,
  sourceSubject TEXT,
  sourceFrom TEXT,
  sourceDate DATETIME,
  createdBy TEXT NOT NULL,
  createdAt DATETIME NOT NULL,
  updatedAt DATETIME NOT NULL,
  completedAt DATETIME,
  sortOrder DOUBLE NOT NULL
);
CREATE INDEX task_status ON task(status);
CREATE INDEX task_sourceMessageId ON task(sourceMessageId);
CREATE TABLE taskScan(
  messageId TEXT PRIMARY KEY,
  scannedAt DATETIME NOT NULL,
  taskCount INTEGER NOT NULL
);
)sql";

constexpr const char* kV5 = R"sql(
CREATE TABLE label(
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  colorHex TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  sortOrder INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE messageLabel(
  accountId TEXT NOT NULL REFERENCES account(id) ON DELETE CASCADE,
  messageKey TEXT NOT NULL,
  labelId TEXT NOT NULL REFERENCES label(id) ON DELETE CASCADE,
  source TEXT NOT NULL,
  createdAt DATETIME NOT NULL,
  PRIMARY KEY(accountId,messageKey,labelId)
);
CREATE INDEX messageLabel_label ON messageLabel(labelId);
CREATE INDEX message_account_messageId ON message(accountId,messageId);
)sql";

constexpr const char* kV6 = "CREATE INDEX IF NOT EXISTS message_folder_uid ON message(folderId,uid);";

constexpr const char* kV7 = R"sql(
CREATE TABLE outbox(
  id TEXT PRIMARY KEY,
  accountId TEXT NOT NULL,
  sendAt DATETIME NOT NULL,
  scheduled INTEGER NOT NULL,
  status TEXT NOT NULL,
  error TEXT,
  createdAt DATETIME NOT NULL,
  subject TEXT NOT NULL,
  recipients TEXT NOT NULL,
  mail TEXT NOT NULL,
  composer TEXT NOT NULL
);
CREATE INDEX outbox_sendAt ON outbox(status,sendAt);
)sql";

constexpr const char* kV8 = "ALTER TABLE agentDraft ADD COLUMN bodyFormat TEXT;";

// Counts that the tool server and the window compute on every call: unread messages per account and folder
// role, and label assignments per label outside trash and junk. Without these, each count reads every inbox
// row, or every labelled row, of a large archive from the table itself; with them, it stays inside an index.
constexpr const char* kV9 = R"sql(
CREATE INDEX message_role_seen ON message(folderRole,isSeen,accountId);
CREATE INDEX message_account_messageId_role ON message(accountId,messageId,folderRole);
)sql";

// The plans of the views' reads, which run on every keystroke and reload:
// - lists newest first across folders walk the archive by date (with the account beside it, so that an
//   account scope is tested inside the index), unread and flagged lists their own partial indexes;
// - the received count and the sent recipients of the correspondent domains stay inside an index;
// - address completion reads `contact`: one row per (address, name) with the summed weights and the latest
//   date of its messages, kept current from `contactSource` (what each message contributes), which the
//   triggers on `message` keep current in turn. Ranking stays that of the statement over the messages:
//   received senders weigh 1, recipients of sent mail 3, and the name test applies to each name apart.
// A list whose JSON text is not an array of objects contributes nothing rather than failing the message's
// write (or this migration, on an archive that holds such a row).
constexpr const char* kV10 = R"sql(
CREATE INDEX message_date_account ON message(date,accountId);
CREATE INDEX message_account_date ON message(accountId,date);
CREATE INDEX message_unread_date ON message(date) WHERE isSeen=0;
CREATE INDEX message_flagged_date ON message(date) WHERE isFlagged=1;
CREATE INDEX message_role_date_account ON message(folderRole,date,accountId);
CREATE INDEX message_sent_recipients ON message(date,toList,ccList) WHERE folderRole='sent';
CREATE TABLE contactSource(
  recordId TEXT NOT NULL,
  address TEXT,
  name TEXT,
  weight INTEGER NOT NULL,
  date DATETIME NOT NULL
);
CREATE INDEX contactSource_record ON contactSource(recordId);
CREATE INDEX contactSource_key ON contactSource(ifnull(address,x''),ifnull(name,x''),date);
CREATE TABLE contact(
  address TEXT,
  name TEXT,
  weight INTEGER NOT NULL,
  last DATETIME NOT NULL
);
CREATE UNIQUE INDEX contact_key ON contact(ifnull(address,x''),ifnull(name,x''));
INSERT INTO contactSource(recordId,address,name,weight,date)
  SELECT id,lower(fromAddress),fromName,1,date FROM message
  WHERE folderRole NOT IN ('sent','drafts','junk','trash');
INSERT INTO contactSource(recordId,address,name,weight,date)
  SELECT m.id,lower(json_extract(j.value,'$.address')),json_extract(j.value,'$.name'),3,m.date
  FROM message m,json_each(CASE WHEN json_valid(m.toList) THEN m.toList ELSE '[]' END) j
  WHERE m.folderRole='sent' AND j.type='object';
INSERT INTO contactSource(recordId,address,name,weight,date)
  SELECT m.id,lower(json_extract(j.value,'$.address')),json_extract(j.value,'$.name'),3,m.date
  FROM message m,json_each(CASE WHEN json_valid(m.ccList) THEN m.ccList ELSE '[]' END) j
  WHERE m.folderRole='sent' AND j.type='object';
INSERT INTO contact(address,name,weight,last)
  SELECT address,name,sum(weight),max(date) FROM contactSource GROUP BY ifnull(address,x''),ifnull(name,x'');
CREATE TRIGGER contact_source_insert AFTER INSERT ON contactSource BEGIN
  INSERT INTO contact(address,name,weight,last) VALUES(new.address,new.name,new.weight,new.date)
  ON CONFLICT(ifnull(address,x''),ifnull(name,x''))
  DO UPDATE SET weight=weight+excluded.weight,last=max(last,excluded.last);
END;
CREATE TRIGGER contact_source_delete AFTER DELETE ON contactSource BEGIN
  DELETE FROM contact WHERE ifnull(address,x'')=ifnull(old.address,x'') AND ifnull(name,x'')=ifnull(old.name,x'')
    AND weight<=old.weight;
  UPDATE contact SET weight=weight-old.weight,
    last=(SELECT max(date) FROM contactSource s
          WHERE ifnull(s.address,x'')=ifnull(old.address,x'') AND ifnull(s.name,x'')=ifnull(old.name,x''))
  WHERE ifnull(address,x'')=ifnull(old.address,x'') AND ifnull(name,x'')=ifnull(old.name,x'');
END;
CREATE TRIGGER contact_message_insert AFTER INSERT ON message BEGIN
  INSERT INTO contactSource(recordId,address,name,weight,date)
    SELECT new.id,lower(new.fromAddress),new.fromName,1,new.date
    WHERE new.folderRole NOT IN ('sent','drafts','junk','trash');
  INSERT INTO contactSource(recordId,address,name,weight,date)
    SELECT new.id,lower(json_extract(j.value,'$.address')),json_extract(j.value,'$.name'),3,new.date
    FROM json_each(CASE WHEN new.folderRole='sent' AND json_valid(new.toList) THEN new.toList ELSE '[]' END) j
    WHERE j.type='object';
  INSERT INTO contactSource(recordId,address,name,weight,date)
    SELECT new.id,lower(json_extract(j.value,'$.address')),json_extract(j.value,'$.name'),3,new.date
    FROM json_each(CASE WHEN new.folderRole='sent' AND json_valid(new.ccList) THEN new.ccList ELSE '[]' END) j
    WHERE j.type='object';
END;
CREATE TRIGGER contact_message_delete AFTER DELETE ON message BEGIN
  DELETE FROM contactSource WHERE recordId=old.id;
END;
CREATE TRIGGER contact_message_update AFTER UPDATE OF id,folderRole,fromAddress,fromName,toList,ccList,date ON message
WHEN old.id IS NOT new.id OR old.folderRole IS NOT new.folderRole OR old.fromAddress IS NOT new.fromAddress
  OR old.fromName IS NOT new.fromName OR old.toList IS NOT new.toList OR old.ccList IS NOT new.ccList
  OR old.date IS NOT new.date
BEGIN
  DELETE FROM contactSource WHERE recordId=old.id;
  INSERT INTO contactSource(recordId,address,name,weight,date)
    SELECT new.id,lower(new.fromAddress),new.fromName,1,new.date
    WHERE new.folderRole NOT IN ('sent','drafts','junk','trash');
  INSERT INTO contactSource(recordId,address,name,weight,date)
    SELECT new.id,lower(json_extract(j.value,'$.address')),json_extract(j.value,'$.name'),3,new.date
    FROM json_each(CASE WHEN new.folderRole='sent' AND json_valid(new.toList) THEN new.toList ELSE '[]' END) j
    WHERE j.type='object';
  INSERT INTO contactSource(recordId,address,name,weight,date)
    SELECT new.id,lower(json_extract(j.value,'$.address')),json_extract(j.value,'$.name'),3,new.date
    FROM json_each(CASE WHEN new.folderRole='sent' AND json_valid(new.ccList) THEN new.ccList ELSE '[]' END) j
    WHERE j.type='object';
END;
)sql";

// Label lists and label counts read the labelled messages themselves: one row per label and message that
// carries it (through its key, as the label condition joins them), with the message's date, account and
// folder role kept beside it. A label's list then walks (label, date) newest first and stops at its limit,
// and the counts stay inside one index, instead of every assignment probing its messages and all of them
// being sorted; the counts per label, account and folder role are kept too, so that counting reads a few
// rows per label. The archive's triggers keep the rows current through every write of an assignment or of a
// message (cascades included); the migration fills them from what the archive already holds.
constexpr const char* kV11 = R"sql(
CREATE TABLE labelledMessage(
  labelId TEXT NOT NULL,
  messageRowid INTEGER NOT NULL,
  messageDate DATETIME NOT NULL,
  messageAccount TEXT NOT NULL,
  messageRole TEXT NOT NULL
);
CREATE INDEX labelledMessage_label_date ON labelledMessage(labelId,messageDate);
CREATE INDEX labelledMessage_label_role ON labelledMessage(labelId,messageRole,messageAccount);
CREATE INDEX labelledMessage_message ON labelledMessage(messageRowid);
INSERT INTO labelledMessage(labelId,messageRowid,messageDate,messageAccount,messageRole)
  SELECT ml.labelId,m.rowid,m.date,m.accountId,m.folderRole FROM messageLabel ml
  JOIN message m ON m.accountId=ml.accountId AND m.messageId=ml.messageKey WHERE m.messageId<>''
  UNION ALL
  SELECT ml.labelId,m.rowid,m.date,m.accountId,m.folderRole FROM messageLabel ml
  JOIN message m ON m.id=substr(ml.messageKey,4) AND m.accountId=ml.accountId
  WHERE substr(ml.messageKey,1,3)='id:' AND coalesce(m.messageId,'')='';
CREATE TABLE labelCount(
  labelId TEXT NOT NULL,
  messageAccount TEXT NOT NULL,
  messageRole TEXT NOT NULL,
  n INTEGER NOT NULL,
  PRIMARY KEY(labelId,messageAccount,messageRole)
) WITHOUT ROWID;
INSERT INTO labelCount(labelId,messageAccount,messageRole,n)
  SELECT labelId,messageAccount,messageRole,count(*) FROM labelledMessage GROUP BY 1,2,3;
CREATE TRIGGER label_count_insert AFTER INSERT ON labelledMessage BEGIN
  INSERT INTO labelCount(labelId,messageAccount,messageRole,n)
    VALUES(new.labelId,new.messageAccount,new.messageRole,1)
  ON CONFLICT DO UPDATE SET n=n+1;
END;
CREATE TRIGGER label_count_delete AFTER DELETE ON labelledMessage BEGIN
  UPDATE labelCount SET n=n-1
    WHERE labelId=old.labelId AND messageAccount=old.messageAccount AND messageRole=old.messageRole;
  DELETE FROM labelCount
    WHERE labelId=old.labelId AND messageAccount=old.messageAccount AND messageRole=old.messageRole AND n<=0;
END;
CREATE TRIGGER labelled_assignment_insert AFTER INSERT ON messageLabel BEGIN
  INSERT INTO labelledMessage(labelId,messageRowid,messageDate,messageAccount,messageRole)
    SELECT new.labelId,m.rowid,m.date,m.accountId,m.folderRole FROM message m
    WHERE m.accountId=new.accountId AND m.messageId=new.messageKey AND m.messageId<>''
    UNION ALL
    SELECT new.labelId,m.rowid,m.date,m.accountId,m.folderRole FROM message m
    WHERE substr(new.messageKey,1,3)='id:' AND m.id=substr(new.messageKey,4) AND m.accountId=new.accountId
      AND coalesce(m.messageId,'')='';
END;
CREATE TRIGGER labelled_assignment_delete AFTER DELETE ON messageLabel BEGIN
  DELETE FROM labelledMessage WHERE labelId=old.labelId AND messageRowid IN (
    SELECT m.rowid FROM message m WHERE m.accountId=old.accountId AND m.messageId=old.messageKey
      AND m.messageId<>''
    UNION ALL
    SELECT m.rowid FROM message m WHERE substr(old.messageKey,1,3)='id:' AND m.id=substr(old.messageKey,4)
      AND m.accountId=old.accountId AND coalesce(m.messageId,'')='');
END;
CREATE TRIGGER labelled_assignment_update AFTER UPDATE OF accountId,messageKey,labelId ON messageLabel
WHEN old.accountId IS NOT new.accountId OR old.messageKey IS NOT new.messageKey OR old.labelId IS NOT new.labelId
BEGIN
  DELETE FROM labelledMessage WHERE labelId=old.labelId AND messageRowid IN (
    SELECT m.rowid FROM message m WHERE m.accountId=old.accountId AND m.messageId=old.messageKey
      AND m.messageId<>''
    UNION ALL
    SELECT m.rowid FROM message m WHERE substr(old.messageKey,1,3)='id:' AND m.id=substr(old.messageKey,4)
      AND m.accountId=old.accountId AND coalesce(m.messageId,'')='');
  INSERT INTO labelledMessage(labelId,messageRowid,messageDate,messageAccount,messageRole)
    SELECT new.labelId,m.rowid,m.date,m.accountId,m.folderRole FROM message m
    WHERE m.accountId=new.accountId AND m.messageId=new.messageKey AND m.messageId<>''
    UNION ALL
    SELECT new.labelId,m.rowid,m.date,m.accountId,m.folderRole FROM message m
    WHERE substr(new.messageKey,1,3)='id:' AND m.id=substr(new.messageKey,4) AND m.accountId=new.accountId
      AND coalesce(m.messageId,'')='';
END;
CREATE TRIGGER labelled_message_insert AFTER INSERT ON message BEGIN
  INSERT INTO labelledMessage(labelId,messageRowid,messageDate,messageAccount,messageRole)
    SELECT ml.labelId,new.rowid,new.date,new.accountId,new.folderRole FROM messageLabel ml
    WHERE ml.accountId=new.accountId AND ml.messageKey=coalesce(nullif(new.messageId,''),'id:'||new.id);
END;
CREATE TRIGGER labelled_message_delete AFTER DELETE ON message BEGIN
  DELETE FROM labelledMessage WHERE messageRowid=old.rowid;
END;
CREATE TRIGGER labelled_message_update AFTER UPDATE OF id,accountId,messageId,date,folderRole ON message
WHEN old.id IS NOT new.id OR old.accountId IS NOT new.accountId OR old.messageId IS NOT new.messageId
  OR old.date IS NOT new.date OR old.folderRole IS NOT new.folderRole
BEGIN
  DELETE FROM labelledMessage WHERE messageRowid=old.rowid;
  INSERT INTO labelledMessage(labelId,messageRowid,messageDate,messageAccount,messageRole)
    SELECT ml.labelId,new.rowid,new.date,new.accountId,new.folderRole FROM messageLabel ml
    WHERE ml.accountId=new.accountId AND ml.messageKey=coalesce(nullif(new.messageId,''),'id:'||new.id);
END;
)sql";

// The settings read the newest agent activity on every data revision: with a million audit rows the sort
// of the whole table took 118 ms, the walk down this index 0.2 ms.
constexpr const char* kV12 = "CREATE INDEX agentAudit_at ON agentAudit(at);";

// A folder's list filtered by its sender walked the folder's messages by date and read each row only to
// test two short columns; with them in the index beside the date, the sender is tested there and only the
// rows kept are read. The wider index takes the narrower one's place: it serves every plan that used it.
constexpr const char* kV14 = R"sql(
DROP INDEX message_folder_date;
CREATE INDEX message_folder_date_sender ON message(folderId,date,fromName,fromAddress);
)sql";

// A list of one role filtered by its recipients (the inbox's messages to a team, say) walked the role's
// messages by date and read each whole row, body and all, only to test its two recipient lists: with the
// lists in the index beside the date, they are tested there and only the rows kept are read. The wider
// index takes the narrower one's place: it serves every plan that used it.
constexpr const char* kV15 = R"sql(
DROP INDEX message_role_date;
CREATE INDEX message_role_date_recipients ON message(folderRole,date,toList,ccList);
)sql";

// Two common words that seldom meet cost the full-text index both of their long lists to intersect. The
// archive keeps, for each word in many messages, a bitmap of the messages that hold it, in blocks of
// 4,096 rowids (512 bytes, kept inside their page), and the rowids whose indexed text changed since the
// bitmaps were last brought up to date. The full-text triggers themselves note the changed rowids, so
// that every writer keeps the set, the store's own code or not; the bitmaps are exact for every rowid
// outside it. Every message is noted here at first: the first bringing up to date builds the bitmaps.
// builtAt: the archive's last rowid when the words were chosen, so that a grown archive chooses again.
// A rowid already noted is skipped by a test rather than by OR IGNORE, which a writing statement's own
// conflict handling (an upsert's, or UPDATE OR ABORT) overrides inside the trigger.
constexpr const char* kV16 = R"sql(
CREATE TABLE wordBitmapWord(word TEXT PRIMARY KEY, builtAt INTEGER NOT NULL) WITHOUT ROWID;
CREATE TABLE wordBitmap(
  word TEXT NOT NULL,
  block INTEGER NOT NULL,
  bits BLOB NOT NULL,
  PRIMARY KEY(word,block)
) WITHOUT ROWID;
CREATE TABLE wordBitmapChanged(id INTEGER PRIMARY KEY);
INSERT INTO wordBitmapChanged(id) SELECT rowid FROM message;
DROP TRIGGER IF EXISTS mail_next_fts_insert;
CREATE TRIGGER mail_next_fts_insert AFTER INSERT ON message BEGIN
  INSERT INTO messageFts(rowid, subject, fromName, fromAddress, snippet, textBody)
  VALUES (new.rowid, new.subject, new.fromName, new.fromAddress, new.snippet, new.textBody);
  INSERT INTO wordBitmapChanged(id) SELECT new.rowid WHERE NOT EXISTS (SELECT 1 FROM wordBitmapChanged WHERE id=new.rowid);
END;
DROP TRIGGER IF EXISTS mail_next_fts_delete;
CREATE TRIGGER mail_next_fts_delete AFTER DELETE ON message BEGIN
  INSERT INTO messageFts(messageFts, rowid, subject, fromName, fromAddress, snippet, textBody)
  VALUES ('delete', old.rowid, old.subject, old.fromName, old.fromAddress, old.snippet, old.textBody);
  INSERT INTO wordBitmapChanged(id) SELECT old.rowid WHERE NOT EXISTS (SELECT 1 FROM wordBitmapChanged WHERE id=old.rowid);
END;
)sql";

// The tool server ranks tasks by the sent mail per recipient over the newest 10,000 sent messages; reading
// those lists took 30 ms on every call. The archive keeps, per account and month of the date, how many sent
// messages it holds (those whose list fits in 65,536 bytes) and how many of them have a list or a date
// that the kept counts cannot stand for, and per account, month and address the count that SQLite's JSON
// functions give for the others. A reader then adds the months inside the window and reads the lists only
// of the month the window cuts. Kept for: a date in the archive's form (a month of text that sorts as its
// dates do) and a list that is a JSON array of objects, the only lists over which those functions cannot
// fail; every other list only counts as irregular, so that no write fails for it, and a reader that meets one
// inside its window reads the lists themselves, whose answer or error then stands. The triggers keep both
// current through every write of a message (cascades included); the migration fills them from what the
// archive already holds.
std::string sent_counts_migration() {
  const auto month = [](std::string_view r) {
    return fmt::format(
        "CASE WHEN typeof({0}.date)='text' AND {0}.date GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]*' "
        "THEN substr({0}.date,1,7) ELSE '' END",
        r);
  };
  const auto irregular = [](std::string_view r) {
    return fmt::format(
        "CASE WHEN NOT (typeof({0}.date)='text' AND {0}.date GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]*') THEN 1 "
        "WHEN typeof({0}.toList)<>'text' THEN 1 WHEN NOT json_valid({0}.toList) THEN 1 "
        "WHEN json_type({0}.toList)<>'array' THEN 1 "
        "WHEN EXISTS(SELECT 1 FROM json_each({0}.toList) WHERE type<>'object') THEN 1 ELSE 0 END",
        r);
  };
  const auto counted = [&](std::string_view r, std::string_view sign) {
    return fmt::format(
        "SELECT {0}.accountId,{1},json_extract(j.value,'$.address'),{2}count(*) "
        "FROM json_each(CASE WHEN ({3})=0 THEN {0}.toList END) j "
        "WHERE json_type(j.value,'$.address')='text' "
        "AND length(CAST(json_extract(j.value,'$.address') AS BLOB))<=4096 GROUP BY 3",
        r, month(r), sign, irregular(r));
  };
  const auto kept = [](std::string_view r) {
    return fmt::format("{0}.folderRole='sent' AND length(CAST({0}.toList AS BLOB))<=65536", r);
  };
  const auto add = [&](std::string_view r) {
    return fmt::format(
        "  INSERT INTO sentMonth(accountId,month,messages,irregular) VALUES({0}.accountId,{1},1,{2})\n"
        "  ON CONFLICT DO UPDATE SET messages=messages+1,irregular=irregular+excluded.irregular;\n"
        "  INSERT INTO sentRecipientCount(accountId,month,address,n) {3}\n"
        "  ON CONFLICT DO UPDATE SET n=n+excluded.n;\n",
        r, month(r), irregular(r), counted(r, ""));
  };
  const auto remove = [&](std::string_view r) {
    return fmt::format(
        "  UPDATE sentMonth SET messages=messages-1,irregular=irregular-({2})\n"
        "  WHERE accountId={0}.accountId AND month={1};\n"
        "  DELETE FROM sentMonth WHERE accountId={0}.accountId AND month={1} AND messages<=0;\n"
        "  INSERT INTO sentRecipientCount(accountId,month,address,n) {3}\n"
        "  ON CONFLICT DO UPDATE SET n=n+excluded.n;\n"
        "  DELETE FROM sentRecipientCount WHERE accountId={0}.accountId AND month={1} AND n<=0;\n",
        r, month(r), irregular(r), counted(r, "-"));
  };
  const std::string changed =
      "(old.accountId IS NOT new.accountId OR old.folderRole IS NOT new.folderRole "
      "OR old.toList IS NOT new.toList OR old.date IS NOT new.date)";
  return fmt::format(
      R"sql(
CREATE TABLE sentMonth(
  accountId TEXT NOT NULL,
  month TEXT NOT NULL,
  messages INTEGER NOT NULL,
  irregular INTEGER NOT NULL,
  PRIMARY KEY(accountId,month)
) WITHOUT ROWID;
CREATE TABLE sentRecipientCount(
  accountId TEXT NOT NULL,
  month TEXT NOT NULL,
  address TEXT NOT NULL,
  n INTEGER NOT NULL,
  PRIMARY KEY(accountId,month,address)
) WITHOUT ROWID;
INSERT INTO sentMonth(accountId,month,messages,irregular)
  SELECT m.accountId,{0},count(*),sum({1}) FROM message m WHERE {2} GROUP BY 1,2;
INSERT INTO sentRecipientCount(accountId,month,address,n)
  SELECT m.accountId,{0},json_extract(j.value,'$.address'),count(*)
  FROM message m,json_each(CASE WHEN ({1})=0 THEN m.toList END) j
  WHERE {2} AND json_type(j.value,'$.address')='text'
    AND length(CAST(json_extract(j.value,'$.address') AS BLOB))<=4096
  GROUP BY 1,2,3;
CREATE TRIGGER sent_count_insert AFTER INSERT ON message WHEN {3} BEGIN
{4}END;
CREATE TRIGGER sent_count_delete AFTER DELETE ON message WHEN {5} BEGIN
{6}END;
CREATE TRIGGER sent_count_update_old AFTER UPDATE OF accountId,folderRole,toList,date ON message
WHEN {7} AND {5} BEGIN
{6}END;
CREATE TRIGGER sent_count_update_new AFTER UPDATE OF accountId,folderRole,toList,date ON message
WHEN {7} AND {3} BEGIN
{4}END;
)sql",
      month("m"), irregular("m"), kept("m"), kept("new"), add("new"), kept("old"), remove("old"), changed);
}

}  // namespace

const std::vector<Migration>& migrations() {
  static const std::string kV13 = sent_counts_migration();
  static const std::vector<Migration> list = {
      {"v1", kV1},
      {"v2-account-icon", kV2},
      {"v3-signature", kV3},
      {"v4-tasks", kV4},
      {"v5-labels", kV5},
      {"v6-message-flags", kV6},
      {"v7-outbox", kV7},
      {"v8-draft-format", kV8},
      {"v9-count-indexes", kV9},
      {"v10-query-plans", kV10},
      {"v11-labelled-messages", kV11},
      {"v12-audit-time", kV12},
      {"v13-sent-counts", kV13.c_str()},
      {"v14-folder-sender-index", kV14},
      {"v15-role-recipients-index", kV15},
      {"v16-word-bitmaps", kV16},
  };
  return list;
}

const char* word_bitmap_update_trigger() {
  return R"sql(
DROP TRIGGER IF EXISTS mail_next_fts_update;
CREATE TRIGGER mail_next_fts_update AFTER UPDATE OF subject, fromName, fromAddress, snippet, textBody ON message
WHEN old.subject IS NOT new.subject OR old.fromName IS NOT new.fromName OR old.fromAddress IS NOT new.fromAddress
  OR old.snippet IS NOT new.snippet OR old.textBody IS NOT new.textBody
BEGIN
  INSERT INTO messageFts(messageFts, rowid, subject, fromName, fromAddress, snippet, textBody)
  VALUES ('delete', old.rowid, old.subject, old.fromName, old.fromAddress, old.snippet, old.textBody);
  INSERT INTO messageFts(rowid, subject, fromName, fromAddress, snippet, textBody)
  VALUES (new.rowid, new.subject, new.fromName, new.fromAddress, new.snippet, new.textBody);
  INSERT INTO wordBitmapChanged(id) SELECT old.rowid WHERE NOT EXISTS (SELECT 1 FROM wordBitmapChanged WHERE id=old.rowid);
  INSERT INTO wordBitmapChanged(id) SELECT new.rowid WHERE NOT EXISTS (SELECT 1 FROM wordBitmapChanged WHERE id=new.rowid);
END;
)sql";
}

// Flag and body updates of a message must not rewrite its full-text entry: the trigger fires only when an
// indexed column really changes (IS NOT, so that a change from or to NULL counts).
const char* narrowed_update_trigger() {
  return R"sql(
DROP TRIGGER mail_next_fts_update;
CREATE TRIGGER mail_next_fts_update AFTER UPDATE OF subject, fromName, fromAddress, snippet, textBody ON message
WHEN old.subject IS NOT new.subject OR old.fromName IS NOT new.fromName OR old.fromAddress IS NOT new.fromAddress
  OR old.snippet IS NOT new.snippet OR old.textBody IS NOT new.textBody
BEGIN
  INSERT INTO messageFts(messageFts, rowid, subject, fromName, fromAddress, snippet, textBody)
  VALUES ('delete', old.rowid, old.subject, old.fromName, old.fromAddress, old.snippet, old.textBody);
  INSERT INTO messageFts(rowid, subject, fromName, fromAddress, snippet, textBody)
  VALUES (new.rowid, new.subject, new.fromName, new.fromAddress, new.snippet, new.textBody);
END;
)sql";
}

}  // namespace mail_core::store::schema
