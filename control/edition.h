#pragma once
// The two control classes and the two libraries built from these sources.
//
// Edition::Newer is the DAVEZAD library, Edition::Older the TRUVOFISCAL library. The
// edition is chosen when a control is made; every command whose behaviour differs
// between the editions (or between the two classes) takes its form from CommandTraits in
// control/edition_traits.h, so the differences stand in one place.
namespace fiscal {

enum class ControlClass { KR40, VS90 };
enum class Edition { Newer, Older };

}  // namespace fiscal
