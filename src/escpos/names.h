#pragma once
// The receipt queue's vocabulary: the PPD attribute and options (src/escpos/ppd/*.ppd) the
// filter reads, with the choices it acts on.

namespace posshell::escpos::option {
inline constexpr char HeadDots[] = "posshellHeadDots";
inline constexpr char CutMode[] = "CutMode";
inline constexpr char CutPartial[] = "Partial";
inline constexpr char CutNone[] = "None";
inline constexpr char DrawerKick[] = "DrawerKick";
inline constexpr char KickBeforeCut[] = "BeforeCut";
} // namespace posshell::escpos::option
