// The command skeleton: its result rule and departures, and its failure behaviour (a
// refused check, error 100 before sending, errors of the exchange and of the decoding).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/automation_error.h"
#include "link/frame.h"
#include "tests/command_rig.h"
#include "tests/support/error_of.h"

namespace fiscal::testing {
namespace {

// Everything a command may change, to compare before and after a call.
struct Snapshot {
  Text salida, entrada, resp;
  std::vector<Text> fields;
  std::vector<bool> flags;

  // Copies are taken rather than references, so a snapshot keeps its values while later commands
  // change the control. The reply fields run from 1 to 15, but the flags are bits 0 to 15, so
  // flags holds 32 entries: the printer word's bits first, then the fiscal word's.
  explicit Snapshot(const Control& c) : salida(c.Salida), entrada(c.Entrada), resp(c.Resp()) {
    for (int n = 1; n <= 15; ++n) fields.push_back(c.Resp_(n));
    for (int n = 0; n <= 15; ++n) flags.push_back(c.EstadoImpresora(n));
    for (int n = 0; n <= 15; ++n) flags.push_back(c.EstadoFiscal(n));
  }
  bool operator==(const Snapshot& o) const {
    return salida == o.salida && entrada == o.entrada && resp == o.resp && fields == o.fields &&
           flags == o.flags;
  }
};

// 7FFF has every bit except 15 and still gives true, while 8000 in either word alone gives false.
// The last row, 0080 with 0600, sets bits 7, 9 and 10 and shows that ordinary reports do not count
// as failure.
TEST(ResultRuleTest, FalseOnlyWhenBitFifteenOfAStatusWordIsSet) {
  const struct {
    const char* printer;
    const char* fiscal;
    bool result;
  } cases[] = {
      {"0000", "0000", true},  {"7FFF", "7FFF", true},  {"8000", "0000", false},
      {"0000", "8000", false}, {"FFFF", "FFFF", false}, {"0080", "0600", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.printer) + " " + c.fiscal);
    // A new control for each case, so that flags left by one reply cannot decide the next result.
    Rig<KR40> rig;
    rig.fields = {c.printer, c.fiscal, "third"};
    EXPECT_EQ(rig->CerrarCF(), c.result);
    // The reply is distributed whatever the result.
    EXPECT_EQ(rig->Resp_(1), c.printer);
    EXPECT_EQ(rig->Resp_(3), "third");
    EXPECT_EQ(rig->Resp(), rig->Entrada);
  }
}

TEST(ResultRuleTest, ObtenerZIsTrueWheneverTheExchangeCompletes) {
  Rig<VS90> rig;
  // Both words have bit 15 set, which makes CerrarCF return false in the test above. ObtenerZ must
  // still return true, while the flags and fields are filled in as usual.
  rig.fields = {"8000", "8000", "0012", "990101"};
  Text z = "0012";
  EXPECT_TRUE(rig->ObtenerZ(z));
  EXPECT_TRUE(rig->EstadoImpresora(15));
  EXPECT_TRUE(rig->EstadoFiscal(15));
  EXPECT_EQ(rig->Resp_(4), "990101");
  EXPECT_EQ(z, "0012");
}

TEST(FeedPaperTest, OneExchangePerLineAndTheResultOfTheLast) {
  Rig<KR40> rig;
  int reply = 0;
  // This handler answers in place of the rig's usual one. It numbers the replies in their third
  // field, and the third reply alone carries 8000, so the false result can come only from the last
  // exchange.
  rig.port().printer = [&](MemoryPort& p, const Text&) {
    ++reply;
    p.Schedule(std::chrono::milliseconds(5),
               ReplyFrame({reply == 3 ? "8000" : "0000", "0000", std::to_string(reply)}));
  };
  int16_t lineas = 3;
  EXPECT_FALSE(rig->FeedPaper(lineas));
  EXPECT_EQ(rig.Bodies(), std::vector<Text>(3, "P"));
  // The fields left behind are those of the third reply, since every exchange distributes its own
  // reply over the one before.
  EXPECT_EQ(rig->Resp_(3), "3");
  EXPECT_EQ(rig->Resp(), rig->Entrada);
  EXPECT_EQ(lineas, 3);
}

TEST(FeedPaperTest, NoLinesSendNothingAndReadTheFlagsAsTheyStand) {
  // Zero and a negative count take the same path: no exchange, and a result computed from whatever
  // flags the control already holds.
  for (int16_t count : {int16_t{0}, int16_t{-5}}) {
    Rig<KR40> rig;
    EXPECT_TRUE(rig->FeedPaper(count));  // a new control: no flag set
    // CutPaper's reply sets bit 15 of the fiscal word. The same FeedPaper call that returned true
    // on the new control now returns false, and the single body counted below is CutPaper's.
    rig.fields = {"0000", "8000"};
    rig->CutPaper();
    EXPECT_FALSE(rig->FeedPaper(count));
    EXPECT_EQ(rig.Bodies().size(), 1u);
  }
}

// A count of 32767 feeds every line and ends with the result of the last exchange; the
// line counter does not overflow after the last line.
TEST(FeedPaperTest, TheLargestCountFeedsEveryLineAndReturnsNormally) {
  Rig<KR40> rig;
  // This is the largest int16_t. A counter of that type compared with <= would hold for every
  // value it can take, so the loop could not end by its condition.
  int16_t lineas = 32767;
  EXPECT_TRUE(rig->FeedPaper(lineas));
  EXPECT_EQ(rig.port().outputs.size(), 32767u);
}

TEST(FeedPaperTest, AFailedExchangeEndsTheFeedWithItsError) {
  Rig<KR40> rig;
  // The printer answers two requests and then stays quiet, so the third line times out. The error
  // leaves FeedPaper at once, which is why the port sees three outputs and not five.
  rig.answers = 2;
  int16_t lineas = 5;
  EXPECT_EQ(ErrorOf([&] { rig->FeedPaper(lineas); }), kErrCommunication);
  EXPECT_EQ(rig.port().outputs.size(), 3u);  // two fed, the third failed, two never sent
}

TEST(DrawerTest, OtherNumbersSendNothingAndReadTheFlagsAsTheyStand) {
  Rig<VS90> rig;
  // Bit 15 of the printer word is set first, so the drawer calls below have a flag to report: they
  // return false because of this earlier reply, not because the number is refused.
  rig.fields = {"8000", "0000"};
  rig->CerrarCF();
  const Text salida = rig->Salida;
  for (int16_t n : {int16_t{0}, int16_t{3}, int16_t{-1}}) {
    EXPECT_FALSE(rig->AbrirGabetaDinero(n));
    EXPECT_FALSE(rig->AbrirGavetaDinero(n));
  }
  EXPECT_EQ(rig.Bodies().size(), 1u);
  // An unchanged Salida shows that no body was even built for these numbers.
  EXPECT_EQ(rig->Salida, salida);
}

// Step 7 copies Entrada into Resp once more, and the container hears of it; AbrirCF of
// the newer VS90, Cheque and Endoso leave that copy out.
TEST(SkeletonTest, WhichCommandsCopyTheReplyIntoRespTwice) {
  // Counts the notices for Resp that one call raises. The container is local to the lambda, so it
  // has to be detached before the return, or the control would keep a pointer to a destroyed
  // object.
  const auto resp_notices = [](auto& rig, const std::function<void()>& call) {
    RecordingContainer container;
    rig->AttachContainer(&container);
    call();
    rig->AttachContainer(nullptr);
    return container.Count("Resp");
  };
  {
    Rig<KR40> kr;
    EXPECT_EQ(resp_notices(kr, [&] { kr->CerrarCF(); }), 2);
    EXPECT_EQ(resp_notices(kr, [&] { kr->AbrirCF(); }), 2);
    Text z = "1";
    EXPECT_EQ(resp_notices(kr, [&] { kr->ObtenerZ(z); }), 2);
    int16_t two = 2;
    // Two lines make two exchanges, and each one sets Resp twice, hence 4.
    EXPECT_EQ(resp_notices(kr, [&] { kr->FeedPaper(two); }), 4);
  }
  {
    Rig<VS90> newer(Edition::Newer);
    EXPECT_EQ(resp_notices(newer, [&] { newer->AbrirCF(); }), 1);
    Text a = "1", b = "2", c = "3";
    EXPECT_EQ(resp_notices(newer, [&] { newer->Cheque(a, b, c); }), 1);
    EXPECT_EQ(resp_notices(newer, [&] { newer->Endoso(a, b, c); }), 1);
    EXPECT_EQ(resp_notices(newer, [&] { newer->SlipActivar(); }), 2);
    // The edition matters for AbrirCF, which goes from one notice to two in the older library;
    // Cheque raises one in both.
    Rig<VS90> older(Edition::Older);
    EXPECT_EQ(resp_notices(older, [&] { older->AbrirCF(); }), 2);
    EXPECT_EQ(resp_notices(older, [&] { older->Cheque(a, b, c); }), 1);
  }
}

TEST(FailedCheckTest, SendsNothingAndChangesNothing) {
  // Each length is one more than a limit: 50 for ExtraItem, 20 for ExtraItem with efecto 3, 40 for
  // Encabezados and 15 for PiePagina with efecto 1.
  const std::string long51(51, 'a'), long41(41, 'a'), long16(16, 'a'), long21(21, 'a');
  const std::vector<std::function<bool(KR40&)>> kr40_calls = {
      [&](KR40& k) {
        Text t = long51;
        int16_t e = 0;
        const bool r = k.ExtraItem(t, e);
        EXPECT_EQ(t, long51);
        return r;
      },
      [&](KR40& k) {
        Text t = long21;
        // With efecto 3 the shorter limit applies: 21 characters would pass the limit of 50 but
        // not that of 20. The text must come back without the prefix that an accepted call adds.
        int16_t e = 3;
        const bool r = k.ExtraItem(t, e);
        EXPECT_EQ(t, long21);
        return r;
      },
      [&](KR40& k) {
        Text n = "1", t = long41;
        const bool r = k.Encabezados(n, t);
        EXPECT_EQ(t, long41);
        return r;
      },
      [&](KR40& k) {
        Text n = "1", t = long16;
        int16_t e = 1;
        const bool r = k.PiePagina(n, t, e);
        EXPECT_EQ(t, long16);
        return r;
      },
  };
  for (size_t i = 0; i < kr40_calls.size(); ++i) {
    SCOPED_TRACE(i);
    Rig<KR40> rig;
    // Gives the control a state that can be recognised: bits 7, 9 and 10 and a third field. On an
    // empty control, a refused call that cleared the reply would go unnoticed.
    rig.fields = {"0080", "0600", "kept"};
    ASSERT_TRUE(rig->CerrarCF());
    const Snapshot before(*rig);
    RecordingContainer container;
    rig->AttachContainer(&container);
    EXPECT_FALSE(kr40_calls[i](*rig));
    EXPECT_TRUE(Snapshot(*rig) == before);
    // The one output is CerrarCF's, from before the snapshot.
    EXPECT_EQ(rig.port().outputs.size(), 1u);
    EXPECT_TRUE(container.changes.empty());
    // The container is declared after the rig and is destroyed first, so the control must let go
    // of it here.
    rig->AttachContainer(nullptr);
  }

  // Only the exact text "N" is accepted: lower case, an empty text, a repeated letter and a space
  // on either side are all refused.
  for (const char* tipo : {"n", "", "NN", " N", "N "}) {
    SCOPED_TRACE(tipo);
    Rig<VS90> rig;
    rig.fields = {"0080", "0600"};
    Text first = "N";
    ASSERT_TRUE(rig->StatusTM(first));
    const Snapshot before(*rig);
    Text t = tipo;
    EXPECT_FALSE(rig->StatusTM(t));
    EXPECT_EQ(t, tipo);
    // The variable the first call filled with two NULs is refused as well.
    EXPECT_FALSE(rig->StatusTM(first));
    EXPECT_EQ(first, Text(2, '\0'));
    EXPECT_TRUE(Snapshot(*rig) == before);
    EXPECT_EQ(rig.port().outputs.size(), 1u);
  }
}

TEST(ScalingFailureTest, ErrorHundredBeforeSendingKeepsEarlierWriteBacks) {
  Rig<KR40> rig;
  // Item scales the quantity, then the amount, then the rate. The first two are already written
  // back ("2" to "2000", "1.5" to "150") when "abc" fails, and they are not restored.
  Text des = "Pan", cant = "2", monto = "1.5", tasa = "abc";
  int16_t efecto = 1;
  std::string source;
  EXPECT_EQ(ErrorOf([&] { rig->Item(des, efecto, cant, monto, tasa); }, &source), kErrDataFrame);
  EXPECT_EQ(source, "Error en trama de datos");
  EXPECT_EQ(cant, "2000");
  EXPECT_EQ(monto, "150");
  EXPECT_EQ(tasa, "abc");
  EXPECT_EQ(des, "Pan");  // the prefix comes after the amounts
  EXPECT_TRUE(rig.port().outputs.empty());
  EXPECT_EQ(rig->Salida, "");

  // Now the second amount fails. The quantity has become "1000", but the rate is never reached and
  // stays "12" instead of "1200".
  Text bad_monto = "";
  cant = "1";
  tasa = "12";
  EXPECT_EQ(ErrorOf([&] { rig->Item(des, efecto, cant, bad_monto, tasa); }), kErrDataFrame);
  EXPECT_EQ(cant, "1000");
  EXPECT_EQ(tasa, "12");
  EXPECT_TRUE(rig.port().outputs.empty());
}

TEST(ScalingFailureTest, PaymentsAndDiscountsFailBeforeSendingWithTheParameterUnchanged) {
  // error 100 from the scaler, 13 or 6 from the decimal reading of the scaled text
  const struct {
    const char* what;
    std::function<void(KR40&, Text&)> call;
    const char* input;
    int error;
  } kr40_cases[] = {
      {"PagoCF", [](KR40& k, Text& t) { k.PagoCF(t); }, "abc", kErrDataFrame},
      {"DescuentopF", [](KR40& k, Text& t) { k.DescuentopF(t); }, "", kErrDataFrame},
      {"DescuentopF", [](KR40& k, Text& t) { k.DescuentopF(t); }, "x,5", kErrTypeMismatch},
      {"DescuentoCF", [](KR40& k, Text& t) { k.DescuentoCF(t); }, "1,2.3.4", kErrTypeMismatch},
      {"DescuentoCF", [](KR40& k, Text& t) { k.DescuentoCF(t); },
       "1000000000000000000000000000000,5", kErrOverflow},
  };
  // The parameter is written back only after the scaled text has been read as a number, so a
  // failure in either step leaves the host's variable as typed. "x,5" gets through the scaler and
  // fails in the reading, which is why it gives error 13 and not 100.
  for (const auto& c : kr40_cases) {
    SCOPED_TRACE(std::string(c.what) + " " + c.input);
    Rig<KR40> rig;
    Text t = c.input;
    EXPECT_EQ(ErrorOf([&] { c.call(*rig, t); }), c.error);
    EXPECT_EQ(t, c.input);
    EXPECT_TRUE(rig.port().outputs.empty());
  }

  const struct {
    const char* input;
    // This form of the discount reads the percentage as typed, without the scaler, so an empty
    // text and "abc" give a type mismatch here and not error 100. "1E40" is understood as a number
    // and is too large.
    int error;
  } vs90_cases[] = {{"", kErrTypeMismatch}, {"abc", kErrTypeMismatch}, {"1E40", kErrOverflow}};
  for (const auto& c : vs90_cases) {
    SCOPED_TRACE(c.input);
    Rig<VS90> rig;
    Text nombre = "Desc", t = c.input, iva = "16";
    EXPECT_EQ(ErrorOf([&] { rig->DescuentopF(nombre, t, iva); }), c.error);
    EXPECT_EQ(t, c.input);
    EXPECT_TRUE(rig.port().outputs.empty());
  }
  Rig<VS90> rig;
  Text porcentaje = "x.5";
  EXPECT_EQ(ErrorOf([&] { rig->DescuentoCF(porcentaje); }), kErrTypeMismatch);  // "x50000000"
  EXPECT_EQ(porcentaje, "x.5");
  EXPECT_TRUE(rig.port().outputs.empty());
}

TEST(ExchangeFailureTest, LeavesThePreviousReplyAndKeepsNormalisedParameters) {
  Rig<KR40> rig;
  rig.fields = {"0080", "0600", "previous"};
  ASSERT_TRUE(rig->CerrarCF());
  const Text previous = rig->Resp();
  // From here on the printer does not answer, so whatever the control still holds comes from the
  // CerrarCF above.
  rig.silent = true;

  Text des = "Pan", cant = "2", monto = "1.5", tasa = "12";
  int16_t efecto = 2;
  std::string source;
  EXPECT_EQ(ErrorOf([&] { rig->Item(des, efecto, cant, monto, tasa); }, &source),
            kErrCommunication);
  EXPECT_EQ(source, "Time Out");
  EXPECT_EQ(cant, "2000");
  EXPECT_EQ(monto, "150");
  EXPECT_EQ(tasa, "1200");
  // Unlike a scaling failure, a failed exchange comes after the whole body is built, so all four
  // texts are normalised, including the prefix for efecto 2.
  EXPECT_EQ(des, "\xF8Pan");
  EXPECT_EQ(rig->Resp(), previous);
  EXPECT_EQ(rig->Resp_(3), "previous");
  // Bit 7 comes from 0080 and bit 9 from 0600, both of the previous reply: flags are decoded only
  // once a reply has arrived.
  EXPECT_TRUE(rig->EstadoImpresora(7));
  EXPECT_TRUE(rig->EstadoFiscal(9));
  // Entrada does not keep the previous reply as Resp does. After a failed exchange the two differ,
  // so Entrada must not be taken for the last good reply.
  EXPECT_EQ(rig->Entrada, Text({kSTX, kFS, kFS, kETX}));

  Text texto(1, ' ');
  Text numero = "1";
  int16_t header_efecto = 1;
  EXPECT_EQ(ErrorOf([&] { rig->Encabezados(numero, texto, header_efecto); }), kErrCommunication);
  // The single space is replaced by the empty-field mark first and the prefix for efecto 1 is put
  // before it; in the other order the text would no longer be a single space.
  EXPECT_EQ(texto, "\xF1\x7F");
}

TEST(ExchangeFailureTest, StatusTMKeepsTheTwoNulsWhenTheExchangeFails) {
  Rig<VS90> rig;
  rig.silent = true;
  Text tipo = "N";
  EXPECT_EQ(ErrorOf([&] { rig->StatusTM(tipo); }), kErrCommunication);
  // The length is given explicitly because a literal of NULs would convert to an empty text.
  EXPECT_EQ(tipo, Text(2, '\0'));
  EXPECT_EQ(rig.Bodies(), std::vector<Text>{FromPrintable("<05><07>")});
}

TEST(DecodingFailureTest, AnUnreadableStatusWordEndsTheCommandWithItsError) {
  Rig<VS90> rig;
  // The lower-case "a" is what makes this word unreadable; hexadecimal digits are accepted in
  // upper case.
  rig.fields = {"00a0", "0000"};
  EXPECT_EQ(ErrorOf([&] { rig->CerrarCF(); }), kErrTypeMismatch);
  // The reply is split into fields, and copied into Resp, before the status words are decoded, so
  // the host can still look at the word that failed.
  EXPECT_EQ(rig->Resp_(1), "00a0");  // what the splitter set stays set
  EXPECT_EQ(rig->Resp(), rig->Entrada);
}

// A text that goes into a field of the body and holds a byte that delimits the frame or
// its fields (STX, ETX, FS) would end the frame early or move the fields after it: the
// call fails with error 100 before anything is normalised or sent. Every text field of
// every member, on KR40 and VS90 of both libraries, each byte in turn; the other texts
// of the call are valid, and those that the member would normalise (amounts to scale,
// empty texts to mark, texts to prefix) show that nothing was normalised.
template <class C>
struct FieldTextRow {
  const char* what;
  std::vector<std::string> texts;  // valid values of the member's text parameters
  // Takes the texts by reference, so that anything the member writes back can be seen by the
  // caller.
  std::function<bool(C&, std::vector<Text>&)> call;
};

template <class C>
std::vector<FieldTextRow<C>> SharedFieldTextRows() {
  using V = std::vector<Text>;
  // In the Item row, for example, a call that went too far would leave "\xF1Pan", "1500", "200"
  // and "1250" in the variables, so even a partial normalisation shows.
  return {
      {"AbrirCF",
       {"", "J1", "T", "", "S", "", "H"},
       [](C& c, V& v) { return c.AbrirCF(v[0], v[1], v[2], v[3], v[4], v[5], v[6]); }},
      {"Item",
       {"Pan", "1,5", "2", "12.5"},
       [](C& c, V& v) {
         int16_t efecto = 1;
         return c.Item(v[0], efecto, v[1], v[2], v[3]);
       }},
      {"ExtraItem",
       {"linea"},
       [](C& c, V& v) {
         int16_t efecto = 1;
         return c.ExtraItem(v[0], efecto);
       }},
      {"PagoCF", {"12.5"}, [](C& c, V& v) { return c.PagoCF(v[0]); }},
      {"TextoDNF", {"texto"}, [](C& c, V& v) { return c.TextoDNF(v[0]); }},
      {"ReporteMemoriaFecha",
       {"990101", "991231", "1"},
       [](C& c, V& v) { return c.ReporteMemoriaFecha(v[0], v[1], v[2]); }},
      {"ReporteMemoriaZ",
       {"0001", "0010"},
       [](C& c, V& v) { return c.ReporteMemoriaZ(v[0], v[1]); }},
      {"ObtenerZ", {"0012"}, [](C& c, V& v) { return c.ObtenerZ(v[0]); }},
      {"Encabezados",
       {"1", " "},
       [](C& c, V& v) {
         int16_t efecto = 2;
         return c.Encabezados(v[0], v[1], efecto);
       }},
      {"PiePagina",
       {"2", "gracias"},
       [](C& c, V& v) {
         int16_t efecto = 4;
         return c.PiePagina(v[0], v[1], efecto);
       }},
      {"EstableceFechaHora",
       {"991231", "235959"},
       [](C& c, V& v) { return c.EstableceFechaHora(v[0], v[1]); }},
      {"StatusIF", {"N"}, [](C& c, V& v) { return c.StatusIF(v[0]); }},
  };
}

std::vector<FieldTextRow<VS90>> VS90FieldTextRows() {
  using V = std::vector<Text>;
  std::vector<FieldTextRow<VS90>> rows = SharedFieldTextRows<VS90>();
  rows.push_back({"DescuentopF (name and tax; the percentage is read as a number)",
                  {"Desc", "16"},
                  [](VS90& c, V& v) {
                    // Kept out of the row's texts because a framing byte in it would fail in the
                    // decimal reading, with a different error from the one checked for every text
                    // in the table.
                    Text porcentaje = "010";
                    return c.DescuentopF(v[0], porcentaje, v[1]);
                  }});
  rows.push_back({"Cheque", {"1.234,56", "Juan Perez", "991231"}, [](VS90& c, V& v) {
                    return c.Cheque(v[0], v[1], v[2]);
                  }});
  rows.push_back(
      {"Endoso", {"Ana", "V-1", "0212"}, [](VS90& c, V& v) { return c.Endoso(v[0], v[1], v[2]); }});
  return rows;
}

template <class C>
void CheckFieldTextRows(const std::vector<FieldTextRow<C>>& rows, Edition edition) {
  for (const FieldTextRow<C>& row : rows) {
    // The valid call goes out, so that a refusal below is the framing byte's.
    {
      // The valid call gets a rig of its own, so that its request and its write-backs do not enter
      // the counts and comparisons below.
      Rig<C> rig(edition);
      std::vector<Text> valid(row.texts.begin(), row.texts.end());
      EXPECT_TRUE(row.call(*rig, valid)) << row.what;
      EXPECT_EQ(rig.Bodies().size(), 1u) << row.what;
    }
    for (size_t i = 0; i < row.texts.size(); ++i) {
      for (const char byte : {kSTX, kETX, kFS}) {
        std::vector<Text> texts(row.texts.begin(), row.texts.end());
        // The byte goes in the middle: "990101" is split after its third character, and an empty
        // text becomes the byte alone. A check that looked only at the ends of a text would miss
        // the first case.
        texts[i].insert(texts[i].size() / 2, 1, byte);
        SCOPED_TRACE(std::string(row.what) + ", text " + std::to_string(i) + " " +
                     Printable(texts[i]));
        Rig<C> rig(edition);
        rig.fields = {"0080", "0600", "kept"};
        ASSERT_TRUE(rig->CerrarCF());
        // A marker that no command builds. If the refused call stored a body before checking its
        // texts, the snapshots would differ.
        rig->Salida = "before";
        const Snapshot before(*rig);
        // The call works on a copy, and texts keeps the values as they were passed for the
        // comparison after the error.
        std::vector<Text> args = texts;
        std::string source;
        EXPECT_EQ(ErrorOf([&] { row.call(*rig, args); }, &source), kErrDataFrame);
        EXPECT_EQ(source, "Error en trama de datos");
        EXPECT_EQ(args, texts);
        EXPECT_TRUE(Snapshot(*rig) == before);
        EXPECT_EQ(rig.port().outputs.size(), 1u);
      }
    }
  }
}

TEST(FieldTextTest, AFramingByteInATextFieldIsRefusedBeforeAnythingIsSent) {
  // Both libraries are run because the bodies differ: AbrirCF, for one, sends nine fields on the
  // newer VS90 and eight elsewhere.
  for (const Edition edition : {Edition::Newer, Edition::Older}) {
    SCOPED_TRACE(edition == Edition::Newer ? "newer library" : "older library");
    {
      SCOPED_TRACE("KR40");
      CheckFieldTextRows(SharedFieldTextRows<KR40>(), edition);
    }
    {
      SCOPED_TRACE("VS90");
      CheckFieldTextRows(VS90FieldTextRows(), edition);
    }
  }
}

// Every other byte still goes into a field as it is; and a body that the host writes
// into Salida itself goes out with Enviar as it stands, framing bytes and all.
TEST(FieldTextTest, OtherBytesAndABodyWrittenIntoSalidaGoOutAsTheyAre) {
  Rig<KR40> rig;
  Text text;
  // The counter is an int because an eight-bit type could never reach 256 and the loop would not
  // end. The result is 252 bytes, and 253 with the NUL added below.
  for (int b = 1; b < 256; ++b) {
    if (b != kSTX && b != kETX && b != kFS) text += static_cast<char>(b);
  }
  text += '\0';
  // TextoDNF gets a copy, so that text stays the expected value even if the member writes to its
  // parameter.
  Text line = text;
  ASSERT_TRUE(rig->TextoDNF(line));
  rig->Salida = FromPrintable("I<1C>a<02>b<03>c<1C>d");
  rig->Enviar();
  const std::vector<Text> bodies = rig.Bodies();
  // Stops the test here if a request is missing, since the next lines index both bodies.
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0], "I" + Text(1, kFS) + text);
  EXPECT_EQ(Printable(bodies[1]), Printable(FromPrintable("I<1C>a<02>b<03>c<1C>d")));
}

}  // namespace
}  // namespace fiscal::testing
