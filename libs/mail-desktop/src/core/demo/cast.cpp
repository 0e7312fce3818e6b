/*
 * Builds the demo's correspondents and mails in memory, without touching the store. people() has
 * to run first, because received() and sent() take its addresses, and the same person can send in
 * one list and receive in the other. Each mail starts from Mail::create with an age in minutes
 * before one shared instant; received() then sets flags, copies, an attachment or an HTML body on
 * the element it has just appended. Positions in the received list act as message numbers:
 * seed_demo points tasks, labels and the draft at them, so inserting or reordering mails means
 * renumbering there.
 */
#include "demo/cast.hpp"

#include <string>
#include <utility>

namespace corvenzo::demo::cast {

namespace {

using models::FolderRole;

// Subtracts an age from the instant: 14 minutes gives now minus 840 seconds. A negative age would
// land in the future.
base::UtcInstant ago(base::UtcInstant now, int64_t minutes) {
  return now.plus_seconds(-60 * minutes);
}

// The owned copy is needed because std::string has no operator+ for a string_view before C++26,
// and the subjects and HTML here are built by concatenation.
std::string s(std::string_view text) {
  return std::string(text);
}

// The layout of mail from businesses: a tinted full-width table around a centred card, styles inline.
std::string card(std::string_view page, std::string_view accent, std::string_view sender,
                 const std::vector<std::string>& rows) {
  // The sender and the rows go in as markup, without escaping, which is what lets a caller pass
  // bold tags or the result of button() as a row. A literal ampersand or angle bracket has to be
  // written as an entity by the caller. Both tables are still open when this statement ends.
  std::string html =
      "<table width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" style=\"background:" + s(page) +
      ";padding:24px 0\"><tr><td align=\"center\"><table width=\"520\" cellpadding=\"0\" cellspacing=\"0\" "
      "style=\"background:#ffffff;border-radius:12px;padding:28px;font-family:Helvetica,Arial,sans-serif;"
      "color:#2b2b2b\"><tr><td style=\"font-size:18px;font-weight:bold;color:" +
      s(accent) + ";padding-bottom:14px\">" + s(sender) + "</td></tr>";
  // Each entry becomes one row of the inner table, in the given order. With no entries the card
  // holds just the sender's heading.
  for (const auto& row : rows)
    html += "<tr><td style=\"font-size:15px;line-height:22px;padding-bottom:12px\">" + row + "</td></tr>";
  // Closes what the first statement left open, innermost first: the card, then the cell, row and
  // table of the tinted background.
  html += "</table></td></tr></table>";
  return html;
}

// The look comes wholly from the inline style on a link, so the mail needs no style sheet or
// script for it. href lands unchanged inside a double-quoted attribute and must not contain a
// double quote.
std::string button(std::string_view href, std::string_view color, std::string_view label) {
  return "<a href=\"" + s(href) + "\" style=\"display:inline-block;background:" + s(color) +
         ";color:#ffffff;padding:12px 22px;border-radius:8px;text-decoration:none;font-weight:bold\">" +
         s(label) + "</a>";
}

// Puts the same demand on href as button() does, but here the colour paints the text instead of
// the background.
std::string text_link(std::string_view href, std::string_view color, std::string_view label) {
  return "<a href=\"" + s(href) + "\" style=\"color:" + s(color) + ";font-weight:bold\">" + s(label) + "</a>";
}

// The art-supplies shop's autumn newsletter, which has no text part.
constexpr std::string_view kNewsletter =
    "<table width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" style=\"background:#f4f1ec\"><tr><td "
    "align=\"center\"><table width=\"520\" cellpadding=\"24\" style=\"background:#fff;border-radius:12px;"
    "font-family:Georgia, serif;color:#333\"><tr><td style=\"background:#c0562a;color:#fff;font-size:20px;"
    "border-radius:8px\"><img width=\"48\" height=\"48\" alt=\"\" src=\"data:image/svg+xml,%3Csvg "
    "xmlns='http://www.w3.org/2000/svg' viewBox='0 0 48 48'%3E%3Ccircle cx='24' cy='24' r='22' "
    "fill='%23fff'/%3E%3Ccircle cx='24' cy='24' r='12' fill='%23c0562a'/%3E%3C/svg%3E\"> Colorificio "
    "Ardesia</td></tr><tr><td>Ciao Elena,<br>sono arrivate le <b>carte d'autunno</b>: acquerello a grana "
    "fine, cartoncini color terra e i nuovi <b>pastelli ocra e ruggine</b>.</td></tr><tr><td "
    "style=\"color:#888;font-size:13px\">Spedizione gratuita sopra i 49 €, fino al 31 ottobre.</td></tr><tr>"
    "<td><a href=\"https://colorificioardesia.example/autunno\" style=\"color:#c0562a\">Scopri le "
    "novità</a></td></tr></table></td></tr></table>";

}  // namespace

// Needs at least three accounts in the order work, personal, family, since the indexing is
// unchecked. The user's own three addresses are taken from the accounts, so the recipient of a
// demo mail matches the account that holds it. The others are fixed here, and received() repeats
// some of these names in its message texts, where they have to be kept equal by hand.
People people(const std::vector<models::Account>& accounts) {
  People p;
  p.work = address(accounts[0].senderName, accounts[0].email);
  p.personal = address(accounts[1].senderName, accounts[1].email);
  p.family = address(accounts[2].senderName, accounts[2].email);
  p.winery_owner = address("Matteo Brunasco", "matteo@cantinavallerosa.example");
  p.theatre_office =
      address("Associazione Teatro Sottovoce – Segreteria", "segreteria@teatrosottovoce.example");
  // This address and print_prepress serve only as copied recipients, in messages 2 and 3; neither
  // sends a mail nor gets one directly.
  p.theatre_director = address("Carla Pedrazzini", "c.pedrazzini@teatrosottovoce.example");
  p.cafe_owner = address(s(kCafeOwner), "lorenzo@caffelanterna.example");
  p.craft_owner = address("Sara Vezzoli", "sara@bottegafilodoro.example");
  p.print_accounts =
      address("Amministrazione Tipografia Grattoni", "amministrazione@tipografiagrattoni.example");
  p.print_prepress = address("Prestampa Tipografia Grattoni", "prestampa@tipografiagrattoni.example");
  return p;
}

// Messages 1 to 11 belong to the work account, 12 to 16 to the personal one, 17 and 18 to the
// family one. The list is not sorted by date: message 1 is 14 minutes old, message 2 is 190 and
// message 3 is 95, so position says nothing about age.
std::vector<Mail> received(const std::vector<models::Account>& accounts, const People& p,
                           base::UtcInstant now) {
  const auto& work = accounts[0];
  const auto& personal = accounts[1];
  const auto& family = accounts[2];
  // Fixes the inbox role and turns the age into a date. The account and the recipient are passed
  // separately and not compared, so each call has to pair them correctly. The sender, subject and
  // text are taken by value and moved on, while the account and recipient are copied because later
  // calls need them again. It captures by reference and must not outlive this function.
  auto in = [&](const models::Account& account, const models::MailAddress& to, models::MailAddress from,
                std::string subject, int64_t minutes, std::string text) {
    return Mail::create(account, FolderRole::inbox, std::move(from), to, std::move(subject), std::move(text),
                        ago(now, minutes));
  };
  std::vector<Mail> out;

  // 1
  out.push_back(
      in(work, p.work, p.winery_owner, "Preventivo nuovo sito e logo", 14,
         "Ciao Elena,\n\ncome anticipato al telefono, vorremmo rifare il sito della cantina: cinque o sei "
         "pagine, con uno shop per vendere i vini online. Già che ci siamo, ci piacerebbe anche "
         "rinfrescare il logo, che ormai ha quindici anni.\n\nRiesci a mandarmi un preventivo entro "
         "venerdì?\n\nGrazie mille,\nMatteo"));
  // create() takes no flags, so they are set on the element just appended. back() means this
  // message only until the next push_back, which is why such lines must stay directly below their
  // own mail.
  out.back().isSeen = false;

  // 2
  out.push_back(
      in(work, p.work, p.theatre_office, "Richiesta di offerta – grafica della stagione 2027", 190,
         "Gentile dott.ssa Montefusco,\n\nl'Associazione Teatro Sottovoce intende affidare la "
         "progettazione dell'identità visiva della stagione 2027 (manifesti, programma di sala, "
         "materiali per i social).\n\nLe chiediamo di inviarci un'offerta entro la fine del mese. In "
         "allegato trova il brief con tempi e formati richiesti.\n\nCordiali saluti,\nLa Segreteria\n"
         "Associazione Teatro Sottovoce"));
  out.back().isSeen = false;
  // Both calls return the mail itself, which allows the chain. cc_to() replaces the whole list of
  // copies, while attachment() adds one entry. The attachment is only described here; no file
  // content goes with it.
  out.back()
      .cc_to({p.theatre_director})
      .attachment({"2", "Brief_stagione_2027.pdf", "application/pdf", 482000});

  // 3
  out.push_back(
      in(work, p.work, p.cafe_owner, "Volantino: la tipografia non accetta il file", 95,
         "Buongiorno Elena,\n\nla tipografia mi ha rimandato indietro il PDF del volantino per "
         "l'inaugurazione: dicono che manca l'abbondanza e che i colori sono in RGB invece che in "
         "CMYK.\n\nIl volantino deve andare in stampa domattina: riesce a sistemarlo oggi?\n\nGrazie,\n"
         "Lorenzo Abbiati\nCaffè Lanterna"));
  out.back().isSeen = false;
  // Of the two flagged mails, 3 and 4, this is the one also set to unread.
  out.back().isFlagged = true;
  out.back().cc_to({p.print_prepress});

  // 4
  out.push_back(in(work, p.work, p.print_accounts, "Sollecito fattura 145/2026", 1560,
                   "Gentile cliente,\n\ndai nostri controlli la fattura n. 145/2026 di € 1.240,00 risulta "
                   "scaduta dal 30/09/2026. La preghiamo di provvedere al saldo o di inviarci la ricevuta se "
                   "il pagamento è già stato effettuato.\n\nCordiali saluti,\nAmministrazione\nTipografia "
                   "Grattoni"));
  out.back().isFlagged = true;
  // The only mail marked as answered. Its invoice number is written out again in the title of the
  // second task in seed_demo, so the two have to change together.
  out.back().isAnswered = true;

  // 5
  out.push_back(
      in(work, p.work, address(s(kArtShop), "noreply@colorificioardesia.example"),
         "Conferma ordine n. 4512887", 1200,
         "Grazie per il tuo ordine!\n\nOrdine n. 4512887\n- Tavoletta grafica Segno M, 1 pz\n- Risma "
         "carta 300 g, 2 pz\n\nLa consegna è prevista in 2-3 giorni lavorativi. Riceverai un'email "
         "quando il pacco partirà.\n\nColorificio Ardesia"));

  // 6
  out.push_back(in(work, p.work, address(s(kArtShop) + " News", "news@colorificioardesia.example"),
                   "Novità di ottobre: carte e colori d'autunno", 1320, ""));
  // The text passed above is empty, so this mail reaches the store with an HTML body alone. Its
  // picture is a data URI inside the markup, so showing it needs no network request.
  out.back().html = s(kNewsletter);

  // 7
  out.push_back(in(work, p.work, address("Nuvolahost", "noreply@nuvolahost.example"),
                   "Il dominio " + s(kStudioDomain) + " scade tra 30 giorni", 3000,
                   "Gentile cliente,\n\nla registrazione del dominio " + s(kStudioDomain) +
                       " scade tra 30 giorni. Rinnovalo per tempo dal tuo pannello per evitare interruzioni "
                       "del sito e della posta.\n\nIl team Nuvolahost"));

  // 8
  const std::string magic = "https://tavolozza.example/auth/magic?token=" + s(kMagicToken);
  // The link is built once and used both in this text and in the button below, so the two bodies
  // lead to the same place.
  out.push_back(in(work, p.work, address("Tavolozza", "noreply@tavolozza.example"),
                   "Il tuo link per accedere a Tavolozza", 55,
                   "Ciao,\n\nusa questo link per accedere a Tavolozza:\n" + magic +
                       "\n\nIl link vale 15 minuti e si può usare una sola volta.\n\nNon hai richiesto tu "
                       "l'accesso? Puoi ignorare questa email."));
  out.back().isSeen = false;
  // Text and HTML are stored side by side and neither is derived from the other. A change of
  // wording in the text above has to be repeated in these rows.
  out.back().html =
      card("#faf7ff", "#6b4de6", "Tavolozza",
           {"Ciao, ecco il tuo link per accedere. Vale <b>15 minuti</b> e si può usare una sola volta.",
            button(magic, "#6b4de6", "Accedi a Tavolozza"),
            "Non hai richiesto tu l'accesso? Puoi ignorare questa email."});

  // 9
  const std::string document = "Testi del sito – " + s(kWinery);
  // Shared by the plain text and the button, like the document title, which also goes into the
  // subject. The title contains kWinery, so renaming the winery there carries through all three.
  const std::string doc_link = "https://fogliocomune.example/d/vallerosa-testi";
  out.push_back(in(work, p.work, address("Fogliocomune", "notifiche@fogliocomune.example"),
                   "Matteo Brunasco ha condiviso con te «" + document + "»", 600,
                   "Matteo Brunasco ti ha invitato a modificare «" + document +
                       "».\n\n\"Ecco le bozze dei "
                       "testi, aggiungi pure le tue note.\"\n\nApri il documento: " +
                       doc_link));
  // The accent colour is given twice, once to card() for the heading and once to button() for its
  // background; changing one alone leaves the mail in two colours.
  out.back().html = card("#f7f7f5", "#1f7a5c", "Fogliocomune",
                         {"<b>Matteo Brunasco</b> ti ha invitato a modificare «" + document + "».",
                          "<i>\"Ecco le bozze dei testi, aggiungi pure le tue note.\"</i>",
                          button(doc_link, "#1f7a5c", "Apri il documento"),
                          "Ricevi questa email perché qualcuno ha condiviso un documento con te."});

  // 10
  out.push_back(in(work, p.work, address("Pagalesto", "notifiche@pagalesto.example"),
                   "Pagamento ricevuto: € 450,00 da " + s(kCraftShop), 180,
                   "Hai ricevuto un pagamento di € 450,00 da " + s(kCraftShop) +
                       ".\nCausale: fattura 38/2026 – acconto logo."));
  // The payer comes from kCraftShop in the subject, text and card, but the amount and invoice
  // number are literals in each of them.
  out.back().html = card("#f5f7fb", "#2456c9", "Pagalesto",
                         {"Hai ricevuto un pagamento di <b>€ 450,00</b> da " + s(kCraftShop) + ".",
                          "Causale: fattura 38/2026 – acconto logo.",
                          "L'importo sarà disponibile sul tuo conto entro un giorno lavorativo."});

  // 11
  out.push_back(
      in(work, p.work, p.craft_owner, "Le proposte per il nuovo logo", 300,
         "Ciao Elena,\n\nho guardato con calma le tre proposte: la seconda ci piace moltissimo, "
         "soprattutto il filo dorato attorno al nome. Vorremmo solo provare un paio di ritocchi.\n\n"
         "Ci sentiamo con una call questa settimana?\n\nSara"));
  // Message 11 is the source of the logo call task in seed_demo and also gets the clients label
  // there, so it has to keep its place in the list.
  out.back().isSeen = false;

  // 12
  out.push_back(
      in(personal, p.personal, address("Banca Orsolina", "noreply@bancaorsolina.example"),
         "Il tuo codice di accesso a Banca Orsolina", 31,
         "Il tuo codice di accesso è: " + s(kBankCode) +
             "\n\nIl codice vale 10 minuti. Non condividerlo mai con nessuno: Banca Orsolina non te "
             "lo chiederà mai per telefono o per email."));
  // Like the other mails without a card, this one has a text body and is given no HTML.
  out.back().isSeen = false;

  // 13
  const std::string tracking = "https://emporiolampo.example/ordini/ELX-20931";
  // The order number reaches the plain text only as the end of the tracking link; the card below
  // writes it out as well.
  out.push_back(in(personal, p.personal, address("Emporio Lampo", "noreply@emporiolampo.example"),
                   "Il tuo ordine è in viaggio", 80,
                   "Il tuo ordine è in viaggio!\nLampada da scrivania Arco, 1 pz.\nArriva domani entro le "
                   "21:00.\nSegui la spedizione: " +
                       tracking));
  out.back().html = card("#ffffff", "#e0662b", "Emporio Lampo",
                         {"Il tuo ordine <b>ELX-20931</b> è in viaggio!",
                          "Lampada da scrivania Arco, 1 pz. Arriva <b>domani entro le 21:00</b>.",
                          text_link(tracking, "#e0662b", "Segui la spedizione")});

  // 14
  out.push_back(
      in(personal, p.personal, address("Studio Dentistico Rovelli", "appuntamenti@dentisticorovelli.example"),
         "Promemoria: visita di controllo domani alle 17:30", 540,
         "Gentile paziente,\n\nLe ricordiamo l'appuntamento per la visita di controllo di domani alle "
         "17:30.\n\nSe non potesse venire, La preghiamo di disdire almeno 24 ore prima.\n\nCordiali "
         "saluti,\nStudio Dentistico Rovelli"));

  // 15
  const std::string checkin = "https://volavia.example/checkin";
  // Message 15 is the source of the check-in task and carries the travel label in seed_demo. The
  // sender's domain is a literal that has to match kAirlineDomain, because that label's
  // description quotes the constant.
  out.push_back(in(personal, p.personal, address("Volavia", "noreply@volavia.example"),
                   "Check-in aperto: Milano Linate → Lisbona", 420,
                   "Il check-in online è aperto.\nVolo VV 2417 Milano Linate → Lisbona, venerdì alle 07:10.\n"
                   "Posto 14A.\nFai il check-in: " +
                       checkin));
  // The flight, time and seat are typed again here, while the check-in link is shared with the
  // text.
  out.back().html = card("#f5f7fb", "#0b5fa5", "Volavia",
                         {"Il check-in online per il tuo volo è aperto.",
                          "<b>VV 2417</b> Milano Linate → Lisbona, venerdì alle <b>07:10</b>. Posto 14A.",
                          button(checkin, "#0b5fa5", "Fai il check-in"), "Buon viaggio con Volavia!"});

  // 16
  out.push_back(in(personal, p.personal, address("Anna Montefusco", "anna@casamontefusco.example"),
                   "Pranzo di domenica", 1500,
                   "Ciao tesoro,\n\ndomenica facciamo pranzo da noi per il compleanno del nonno. Vieni? "
                   "Fammi sapere entro venerdì così mi regolo con la spesa.\n\nUn abbraccio,\nMamma"));
  out.back().isSeen = false;

  // 17
  out.push_back(in(family, p.family, address("Chiara Lodigiani", "chiara.lodigiani.demo@icloud.com"),
                   "Lisbona: ho prenotato la casa!", 240,
                   "Eleeee!\n\nHo prenotato la casa a Lisbona da venerdì a lunedì, a due passi dall'Alfama. "
                   "La tua quota è di 180 €, quando puoi mandamela.\n\nNon vedo l'ora!\nChiara"));
  // seed_demo puts the travel label on this mail together with message 15, as both concern the
  // same Lisbon trip, though they sit in different accounts.
  out.back().isSeen = false;

  // 18
  out.push_back(in(family, p.family, address("Sonoria", "noreply@sonoria.example"), "La tua ricevuta Sonoria",
                   1800, "Grazie per il pagamento.\nAbbonamento Sonoria Famiglia: € 14,99 al mese."));
  out.back().html = card("#f4f1ec", "#c23b6b", "Sonoria",
                         {"Grazie per il pagamento.", "Abbonamento <b>Sonoria Famiglia</b>: € 14,99 al mese.",
                          "Il prossimo rinnovo avverrà tra un mese. Buon ascolto!"});
  // The list has to hold 18 mails here: seed_demo labels number 18, which it reads as element 17
  // without a bounds check.
  return out;
}

// These mails are more than filler for the sent folder: seed_demo reads sent messages back with
// their bodies and hands them to the writing-style analysis. Changing their greetings, closings or
// tone changes what that analysis is given.
std::vector<Mail> sent(const models::Account& work, const People& p, base::UtcInstant now) {
  // The recipient is a pointer into the People argument, which outlives the local table, so the
  // table copies no addresses. It must never be null, because the loop dereferences it unchecked.
  struct Row {
    const models::MailAddress* to;
    std::string subject;
    std::string text;
  };
  // Used by four of the ten rows. The second mail to the café closes formally too, but with its
  // own shorter ending.
  const std::string formal_close =
      "Resto a disposizione per qualsiasi chiarimento.\n\nCordiali saluti,\nElena";
  // Two registers are mixed on purpose of content: the winery and craft shop are greeted with Ciao
  // and an informal close, the theatre, café and print shop with Buongiorno and a formal one. The
  // Re: in a subject is plain text, as no link to an earlier message is set.
  const std::vector<Row> rows = {
      {&p.winery_owner, "Re: Etichette della vendemmia",
       "Ciao Matteo,\n\nti mando le etichette definitive della vendemmia, già pronte per la stampa. Dimmi se "
       "ti va bene tutto.\n\nA presto,\nElena"},
      {&p.winery_owner, "Re: Foto per il sito",
       "Ciao Matteo,\n\nho ricevuto le foto delle bottiglie, sono bellissime. Ne ho scelte dodici per il "
       "sito, le trovi nella cartella condivisa.\n\nA presto,\nElena"},
      {&p.winery_owner, "Re: Biglietti da visita",
       "Ciao Matteo,\n\ni biglietti da visita sono pronti: puoi passare a ritirarli in studio quando "
       "vuoi.\n\n"
       "A presto,\nElena"},
      {&p.theatre_office, "Proposta grafica rassegna estiva",
       "Buongiorno,\n\nLe invio la proposta grafica per la rassegna estiva, con il manifesto e il programma "
       "di sala. Attendo un Suo riscontro per procedere con gli esecutivi.\n\n" +
           formal_close},
      {&p.theatre_office, "Re: Documenti per l'incarico",
       "Buongiorno,\n\ncome richiesto Le invio la scheda per la fatturazione e il contratto d'incarico "
       "firmato.\n\n" +
           formal_close},
      {&p.cafe_owner, "Re: Volantino inaugurazione",
       "Buongiorno Lorenzo,\n\nil volantino per l'inaugurazione è corretto e pronto: può scaricarlo dal link "
       "che Le ho condiviso.\n\n" +
           formal_close},
      {&p.cafe_owner, "Re: Preventivo menù",
       "Buongiorno Lorenzo,\n\nLe confermo il prezzo per l'impaginazione del menù bilingue: il lavoro "
       "richiede circa una settimana.\n\nCordiali saluti,\nElena"},
      {&p.craft_owner, "Re: Palette dei colori",
       "Ciao Sara,\n\nti mando due palette per il nuovo logo, una calda e una fredda. Fammi sapere quale ti "
       "convince di più.\n\nA presto,\nElena"},
      {&p.craft_owner, "Re: Post per i social",
       "Ciao Sara,\n\necco i modelli per i post del lancio, con due righe di istruzioni per usarli.\n\nA "
       "presto,\nElena"},
      {&p.print_accounts, "Ordine stampa cataloghi",
       "Buongiorno,\n\nvi chiedo la stampa di 500 cataloghi in formato A5 su carta patinata opaca. Attendo "
       "la vostra conferma con i tempi di consegna.\n\n" +
           formal_close},
  };
  std::vector<Mail> out;
  // The row index sets the age, starting at two days and adding one day per row: row 0 is 2880
  // minutes old and row 9 is 2880 + 12960 = 15840 minutes, or 11 days. Moving a row therefore
  // changes its date.
  for (size_t k = 0; k < rows.size(); ++k) {
    out.push_back(Mail::create(work, FolderRole::sent, p.work, *rows[k].to, rows[k].subject, rows[k].text,
                               ago(now, 2880 + 1440 * static_cast<int64_t>(k))));
  }
  return out;
}

}  // namespace corvenzo::demo::cast
