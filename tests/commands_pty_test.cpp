// A few commands end to end: the control's own port layer on a pty, the simulated
// printer at the other end.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "commands/kr40.h"
#include "link/frame.h"
#include "platform/posix_port.h"
#include "sim/simulator.h"
#include "slip/vs90.h"

namespace fiscal {
namespace {

template <class C>
std::unique_ptr<C> OnSimulator(const sim::Simulator& printer, Edition edition) {
  const std::string pty = printer.slave_path();
  auto port = std::make_unique<PosixPort>([pty](int16_t) { return pty; });
  return std::make_unique<C>(edition, std::move(port));
}

std::vector<std::string> Bodies(const sim::Simulator& printer) {
  std::vector<std::string> bodies;
  for (const sim::Request& r : printer.requests()) {
    EXPECT_TRUE(r.checksum_ok) << Printable(r.frame);
    bodies.push_back(r.body);
  }
  return bodies;
}

TEST(CommandsOverPtyTest, AReceiptOnTheSlipPrinter) {
  sim::Simulator printer;
  // fields 1 to 14: status words, then bases in 5, 6, 9, 12 and taxes in 8, 11, 14
  printer.SetFields(
      'C', {"0000", "0600", "x", "x", "100", "200", "x", "16", "0", "x", "0", "50.5", "x", "8"});
  auto vs90 = OnSimulator<VS90>(printer, Edition::Newer);

  Text razon = "Cliente", rif;
  EXPECT_TRUE(vs90->AbrirCF(razon, rif));
  Text des = "Pan", cant = "2", monto = "1.5", tasa = "12";
  int16_t efecto = 1;
  EXPECT_TRUE(vs90->Item(des, efecto, cant, monto, tasa));
  EXPECT_TRUE(vs90->SubTotal());
  EXPECT_TRUE(vs90->EstadoFiscal(9));  // from the subtotal's fiscal status word 0600
  Text pago = "3";
  EXPECT_TRUE(vs90->PagoCF(pago));
  EXPECT_TRUE(vs90->CerrarCF());

  const std::string fs(1, kFS), del(1, kDEL);
  EXPECT_EQ(Bodies(printer),
            (std::vector<std::string>{
                "@" + fs + "Cliente" + fs + del + fs + del + fs + del + fs + del + fs + del + fs +
                    del + fs + del + fs + del,
                "B" + fs + "\xF1Pan" + fs + "2000" + fs + "150" + fs + "1200" + fs + "M", "C",
                "D" + fs + "PAGOPARC" + fs + "300" + fs + "T" + fs + del, "E"}));
  EXPECT_EQ(vs90->TotalBases(), 350);  // 100 + 200 + 0 + 50.5, half to even
  EXPECT_EQ(vs90->TotalImpuestos(), 24);
  EXPECT_FALSE(vs90->EstadoFiscal(9));  // the closing's reply
  EXPECT_EQ(vs90->Resp(), vs90->Entrada);
  EXPECT_EQ(rif, del);
}

TEST(CommandsOverPtyTest, ClosingDataOfTheOlderReceiptPrinter) {
  sim::Simulator printer;
  printer.SetFields(';', {"8000", "0000", "0012", "990101", "1234567"});
  auto kr40 = OnSimulator<KR40>(printer, Edition::Older);
  Text z = "0012";
  EXPECT_TRUE(kr40->ObtenerZ(z));  // whatever the status says
  EXPECT_TRUE(kr40->EstadoImpresora(15));
  EXPECT_EQ(kr40->Resp_(5), "1234567");
  Text long_text(41, 'a');
  int16_t efecto = 0;
  EXPECT_FALSE(kr40->ExtraItem(long_text, efecto));  // 40 at most in the older library
  EXPECT_EQ(printer.requests().size(), 1u);
}

}  // namespace
}  // namespace fiscal
