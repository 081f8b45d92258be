// The session judge (--check-session) under arbitrary session bytes, against
// a fixed two-part design: it never throws, and a session holding copper it
// could not read, or that the reader reported on, is never judged clean.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "app/verbs/specctra_run.h"
#include "fuzz_require.h"
#include "specctra/dsn_reader.h"

namespace {

// The wiring section is empty, so the design brings no tracks of its own. R1 sits on the front and
// R2 on the back, with surface pads only, so joining either GND or VCC needs a change of layer,
// for which Via600 is the one via offered.
constexpr std::string_view kDesign = R"dsn((pcb two_resistors.dsn
  (parser
    (string_quote ")
    (space_in_quoted_tokens on)
    (host_cad "hand written")
    (host_version 1)
  )
  (resolution um 10)
  (unit um)
  (structure
    (layer F.Cu
      (type signal)
      (property (index 0))
    )
    (layer B.Cu
      (type signal)
      (property (index 1))
    )
    (boundary
      (path pcb 0  0 0  20000 0  20000 -10000  0 -10000  0 0)
    )
    (keepout "" (polygon B.Cu 0  1000 -1000  2000 -1000  2000 -2000  1000 -2000))
    (via Via600)
    (rule
      (width 250)
      (clearance 200)
      (clearance 100 (type smd_smd))
    )
  )
  (placement
    (component R0603
      (place R1 5000 -5000 front 0)
      (place R2 15000 -5000 back 90)
    )
  )
  (library
    (image R0603
      (outline (path signal 50  -800 400  800 400))
      (pin Rect600 1 -750 0)
      (pin Rect600 2 750 0)
    )
    (padstack Rect600
      (shape (rect F.Cu -300 -400 300 400))
      (attach off)
    )
    (padstack Via600
      (shape (circle F.Cu 600))
      (shape (circle B.Cu 600))
      (attach off)
    )
  )
  (network
    (net GND
      (pins R1-1 R2-1)
    )
    (net VCC
      (pins R1-2 R2-2)
    )
    (class kicad_default GND VCC
      (circuit (use_via Via600))
      (rule (width 250) (clearance 200))
    )
  )
  (wiring
  )
)
)dsn";

struct Judge {
  router::app::DsnCliOptions options;
  router::app::DsnRun run;

  Judge() {
    options.mode = router::app::DsnMode::CheckSession;
    // Via600 gives only its 600 um circles and no hole, so the drill is set here: 300000 nm is 0.3
    // mm, leaving a 0.15 mm ring.
    options.via_drill_nm = 300000;
    // The run points into this same object, so a copied Judge would still refer to the options of
    // the one it was copied from.
    run.options = &options;
    run.read =
        router::specctra::DsnReader{}.Parse(kDesign, "design.dsn", router::specctra::ParseLimits::Default(), 256);
    router::fuzz::Require(run.read.board && run.read.context, "check_session", "the fixed design does not import");
  }
};

// The count on the line "key N" of the report, or 0.
std::uint64_t Count(const std::string& report, const std::string& key) {
  // The added line feed lets a key on the first line match and keeps a key from matching mid-line.
  // It also shifts positions by one, so the match index is where the key starts in the unprefixed
  // report: in "a: 1\nkey: 7" both are 5. The key must include its colon and space, since
  // std::stoull throws when no number follows.
  const std::size_t at = ("\n" + report).find("\n" + key);
  if (at == std::string::npos) return 0;
  return std::stoull(report.substr(at + key.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built on the first input and reused, so the design is parsed once per process and later inputs
  // pay only for judging.
  static const Judge judge;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::ostringstream out, err;
  const router::app::CliExit exit = router::app::JudgeSession(judge.run, text, out, err);
  const std::string report = out.str();
  // Checked in one direction only: a count of 0, or no such line, says nothing about the exit
  // code.
  if (Count(report, "session_copper_unread: ") > 0) {
    router::fuzz::Require(exit != router::app::CliExit::SUCCESS, "check_session",
                          "a session with copper left unread was judged clean");
  }
  // Every diagnostic of the reader stands for copper it did not place.
  if (err.str().find("error: SES_") != std::string::npos) {
    router::fuzz::Require(exit != router::app::CliExit::SUCCESS, "check_session",
                          "a session the reader reported on was judged clean");
  }
  return 0;
}
