#!/usr/bin/env python3
"""Exports the messages of a bench archive as a Maildir and indexes it with notmuch, for bench_query's
comparison on the same messages.

    notmuch_corpus.py ARCHIVE.sqlite OUT_DIR

OUT_DIR/mail holds one Maildir per folder (ACCOUNT-0/INBOX, ...), the flags in the file names (S seen,
F flagged, R answered), so that notmuch's own flag synchronisation gives the unread, flagged and replied
tags; every label of the archive becomes a tag of its lower-case name. Each file carries the text the
archive's own full-text index holds: subject, sender, the preview and the plain body (HTML bodies, which that
index leaves out, are left out here too), so that both sides search the same words. The index lives in
OUT_DIR/mail/.notmuch, its configuration in OUT_DIR/notmuch-config. OUT_DIR/complete is written last: a
folder without it is an interrupted run and is made again.
"""

import email.utils
import json
import os
import shutil
import sqlite3
import subprocess
import sys
from datetime import datetime, timezone


def header_text(s):
    # Headers are one line; the generator's words may hold line breaks.
    return " ".join((s or "").split())


def addresses(list_json):
    out = []
    for a in json.loads(list_json or "[]"):
        out.append(email.utils.formataddr((header_text(a.get("name")), a.get("address") or "")))
    return ", ".join(out)


def rfc2822_date(stored):
    # Stored as "YYYY-MM-DD HH:MM:SS.mmm" in UTC.
    when = datetime.strptime(stored[:19], "%Y-%m-%d %H:%M:%S").replace(tzinfo=timezone.utc)
    return email.utils.format_datetime(when)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: notmuch_corpus.py ARCHIVE.sqlite OUT_DIR")
    archive, out = sys.argv[1], sys.argv[2]
    if os.path.exists(os.path.join(out, "complete")):
        return
    shutil.rmtree(out, ignore_errors=True)
    mail = os.path.join(out, "mail")
    os.makedirs(mail)
    config = os.path.join(out, "notmuch-config")
    with open(config, "w") as f:
        f.write(
            "[database]\npath=%s\n[new]\ntags=\nignore=\n[search]\nexclude_tags=\n"
            "[maildir]\nsynchronize_flags=true\n" % mail
        )

    db = sqlite3.connect("file:%s?mode=ro" % archive, uri=True)
    made = set()
    rows = db.execute(
        "SELECT folderId,uid,messageId,inReplyTo,subject,fromName,fromAddress,toList,ccList,date,isSeen,"
        "isFlagged,isAnswered,snippet,textBody FROM message ORDER BY rowid"
    )
    for (folder, uid, message_id, in_reply_to, subject, from_name, from_address, to_list, cc_list, date,
         seen, flagged, answered, snippet, text_body) in rows:
        box = os.path.join(mail, folder.replace("|", "/"))
        if box not in made:
            for sub in ("cur", "new", "tmp"):
                os.makedirs(os.path.join(box, sub), exist_ok=True)
            made.add(box)
        lines = [
            "Message-ID: " + message_id,
            "Date: " + rfc2822_date(date),
            "From: " + email.utils.formataddr((header_text(from_name), from_address)),
            "To: " + addresses(to_list),
        ]
        if cc_list and cc_list != "[]":
            lines.append("Cc: " + addresses(cc_list))
        if in_reply_to:
            lines.append("In-Reply-To: " + in_reply_to)
            lines.append("References: " + in_reply_to)
        lines += [
            "Subject: " + header_text(subject),
            "MIME-Version: 1.0",
            "Content-Type: text/plain; charset=utf-8",
            "Content-Transfer-Encoding: 8bit",
            "",
            snippet or "",
            "",
            text_body or "",
        ]
        flags = ("F" if flagged else "") + ("R" if answered else "") + ("S" if seen else "")
        name = "%d.bench:2,%s" % (uid, flags)
        with open(os.path.join(box, "cur", name), "w", encoding="utf-8", newline="\n") as f:
            f.write("\n".join(lines))
            f.write("\n")

    env = dict(os.environ, NOTMUCH_CONFIG=config)
    subprocess.run(["notmuch", "new", "--quiet"], check=True, env=env)
    batch = []
    for name, message_id in db.execute(
        "SELECT l.name,m.messageId FROM labelledMessage lm JOIN message m ON m.rowid=lm.messageRowid "
        "JOIN label l ON l.id=lm.labelId"
    ):
        tag = "".join(name.lower().split())
        batch.append("+%s -- id:%s" % (tag, message_id.strip("<>")))
    if batch:
        subprocess.run(["notmuch", "tag", "--batch"], input="\n".join(batch) + "\n", text=True, check=True,
                       env=env)
    with open(os.path.join(out, "complete"), "w") as f:
        f.write("%s\n" % archive)


if __name__ == "__main__":
    main()
