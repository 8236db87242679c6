#pragma once
// The pictures the chart windows and the analog window show before any catalogue picture is
// loaded. They are drawn at build time by the catalogue's own chart code and compiled in as
// resources of the library `catalogpictures`.
namespace catalog::pictures {

// Aerodynamic chart window: frame A with the 20, 400 and 600 C pressure scales (placeable
// metafile, 6791 x 4562 at 1000 units per inch).
inline constexpr const char* kAeroBackground = ":/catalog/aero_background.wmf";
// Power chart window: a blank power chart, flow 0-45000 m3/h (2914 x 3638 at 1000 per inch).
inline constexpr const char* kPowerSample = ":/catalog/power_sample.wmf";
// Analog window: the frame-A background with the legend at its foot.
inline constexpr const char* kAnalogBackground = ":/catalog/analog_background.wmf";
// Analog window: the legend bitmap, 813 x 52, 24 bits, white ground.
inline constexpr const char* kAnalogLegend = ":/catalog/analog_legend.bmp";

// Makes the resources available; call once before the first use (a second call is harmless).
void init();

} // namespace catalog::pictures
