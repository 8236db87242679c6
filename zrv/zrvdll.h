// Stand-in selection library libzrvdll.so: proposes wheel and motor candidates for a duty point
// from the fan model (fanmodel.h) and its data file zrvdata.txt, which must lie in the same
// folder as the library itself (found through the library's own path, not the current folder).
//
//   Select_Fan(id, series, request, answer, error)
//
//   id       5 bytes:   4-character identification code + zero byte; the expected code is the
//                       data file's "identification" (shipped: ZRV1)
//   series   10 bytes:  series code + zero bytes; accepted codes are the data file's
//                       "series-codes" (shipped: RHC)
//   request  168 bytes: little-endian IEEE doubles at offset 0 density (kg/m3), 8 flow (m3/h),
//                       16 pressure (Pa), 24 sorting criterion (0 size, 1 efficiency, 2 noise),
//                       32 motor reserve (per cent), 40 ambient temperature (C); the rest unused
//   answer   5000 bytes: at most 4999 characters + zero byte, one line per candidate:
//                       wheel type, wheel diameter (mm), efficiency (%), sound power (dB),
//                       motor power (kW), shaft power (kW), motor designation, speed (rpm)
//                       separated by commas, point as decimal separator, ended by CR LF;
//                       empty on any error other than 91
//   error    100 bytes: two decimal digits + zero byte (only the first three bytes are written)
//
// Error codes:
//   00 success
//   01 identification code well formed (4 letters or digits) but not the expected one
//   02 identification code malformed (not 4 letters or digits followed by a zero byte)
//   11 data file missing, unreadable or damaged
//   21 a buffer pointer is null (no buffer to read or write)
//   23 density out of the data file's range, or not a number
//   41 unknown series code
//   42 no wheel fits the duty point (also: flow or pressure not a positive finite number)
//   43 sorting criterion not 0, 1 or 2
//   44 motor reserve out of range
//   45 ambient temperature out of range
//   82 unexpected failure while computing
//   91 the candidates do not fit in 4999 characters; the answer holds the complete lines that fit
//
// Nothing is written past any buffer's size, whatever the request holds. The library keeps no
// state between calls.
//
// The same sources also build as a Windows DLL zrvdll.dll (cdecl, or stdcall with ZRV_STDCALL
// defined), so the bridge that hosts the maker's library under Wine can be tested against a
// library whose answers are known. There the data file is found beside the DLL as well.
#pragma once

#if defined(_WIN32) && defined(ZRV_STDCALL)
#define ZRV_CALLCONV __stdcall
#else
#define ZRV_CALLCONV
#endif

extern "C" void ZRV_CALLCONV Select_Fan(char* id, char* series, void* request, char* answer,
                                        char* error);
