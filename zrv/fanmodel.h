// Fan model of the demo world: wheel types with dimensionless characteristics, fan laws, the
// operating point on a quadratic system curve, motor choice and a sound estimate.
//
// The stand-in selection library (libzrvdll.so) and the demo catalogue builder both use this
// model, so the library's candidates, the catalogue rows and the chart pictures agree.
//
// Units used throughout, unless a name says otherwise:
//   flow Q in m3/h, pressure p in Pa (total pressure rise), power in kW, speed n in rpm,
//   wheel diameter D in m, density rho in kg/m3, efficiency as a fraction 0..1,
//   sound power level in dB.
//
// Dimensionless characteristic of a wheel type (u = pi D n / 60, A = pi D^2 / 4):
//   phi = Q / (A u)          (Q in m3/s)
//   psi = 2 p / (rho u^2)
//   psi(phi) = a0 + a1 phi + a2 phi^2    on [phiStall, phiMax], never extrapolated
//   eta(phi) = etaOpt [1 - ((phi - phiOpt) / (width phiOpt))^2], clipped at 0
//
// The data (wheel types, motors, limits, the expected identification code) is not code: it is
// the text file zrvdata.txt, loaded with Model::load(). Its format is described in that file.
// Loading fails with DataError on any malformed or implausible line, never half-loaded.
//
// Plain C++20, no Qt: the selection library must not depend on the program's toolkit.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fanmodel {

// Name of the data file; the selection library looks for it in its own folder.
inline constexpr const char* kDataFileName = "zrvdata.txt";

// Density of air at 20 C used when nothing else is given.
inline constexpr double kStandardDensity = 1.205;

// The data file is missing, unreadable or malformed; what() says where.
class DataError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Family { Axial, Centrifugal };

// Order of candidates: 0 smallest wheel first, 1 highest efficiency first, 2 lowest noise first.
enum class Criterion { Size = 0, Efficiency = 1, Noise = 2 };

// A dimensionless characteristic shared by the wheels of one design.
struct Curve {
    std::string name;
    Family family = Family::Axial;
    double phiStall = 0, phiMax = 0; // stable range
    double a0 = 0, a1 = 0, a2 = 0;   // psi(phi) = a0 + a1 phi + a2 phi^2
    double phiOpt = 0, etaOpt = 0, width = 0;

    double psi(double phi) const { return a0 + a1 * phi + a2 * phi * phi; }
    double eta(double phi) const; // clipped at 0
    // Power coefficient lambda = phi psi / eta; 0 where eta is 0.
    double lambda(double phi) const;
};

// One wheel type: a curve at a diameter, built for some motor speeds.
struct WheelType {
    std::string name;    // at most 5 characters, e.g. "A0630"; the catalogue's WheelType
    std::string group;   // the catalogue series it is meant for, e.g. "ГЕЛА" (UTF-8)
    Curve curve;         // copied from the named curve of the data file
    double diameter = 0; // m
    std::vector<int>
        speeds; // motor speeds (rpm) the catalogue offers this wheel with, fastest first

    double area() const;             // pi D^2 / 4, m2
    double tipSpeed(double n) const; // pi D n / 60, m/s
};

// A state of a wheel at a speed: where it runs, what it takes.
struct OperatingPoint {
    double phi = 0;
    double flow = 0;       // m3/h
    double pressure = 0;   // Pa
    double efficiency = 0; // 0..1
    double shaftPower = 0; // kW, at the density given
    double soundPower = 0; // dB, including the off-peak addition
};

struct Motor {
    double power = 0;        // kW, an IEC standard power
    int speed = 0;           // rpm
    std::string designation; // e.g. "M18.5-2" (power, pole count); at most 10 characters
};

// A duty point: flow in m3/h, pressure in Pa, at the given density.
struct Duty {
    double flow = 0;
    double pressure = 0;
    double density = kStandardDensity;
};

// One proposal of the selection: a wheel at a motor speed that meets the duty point.
struct Candidate {
    const WheelType* wheel = nullptr; // points into the Model that made it, valid while it lives
    int speed = 0;                    // rpm
    OperatingPoint point;             // where it actually runs on the duty's system curve
    Motor motor;                      // smallest IEC motor >= reserve x shaft power

    double efficiencyPercent() const { return point.efficiency * 100.0; }
    int noise() const; // sound power rounded to whole dB
};

// A point of a characteristic drawn at a fixed speed.
struct CurvePoint {
    double flow = 0;       // m3/h
    double pressure = 0;   // Pa
    double shaftPower = 0; // kW
    double efficiency = 0; // 0..1
};

// Fan laws: scale a quantity from (n1, D1) to (n2, D2).
double scaleFlow(double q, double n1, double n2, double d1, double d2);
double scalePressure(double p, double n1, double n2, double d1, double d2, double rho1 = 1,
                     double rho2 = 1);
double scalePower(double power, double n1, double n2, double d1, double d2, double rho1 = 1,
                  double rho2 = 1);
double soundPowerChange(double n1, double n2, double d1, double d2); // dB

// Hot smoke: a fan at fixed speed moves the same volume; pressure and power scale with
// K_t = 293 / (273 + t). densityAt(t) = rho20 * K_t.
double temperatureFactor(double celsius);
double densityAt(double celsius, double rho20 = kStandardDensity);

// Sound power estimate at flow (m3/h) and pressure (Pa), before the off-peak addition.
double baseSoundPower(double flow, double pressure);
// The addition for running at etaRatio = eta / etaOpt (0 dB at 90 % and above, 3 at 85-89 %,
// 6 at 75-84 %, 9 at 65-74 %, 12 at 55-64 %, 15 below). Points below the data file's
// min-efficiency ratio (shipped: 50 %) are not offered at all.
double offPeakAddition(double etaRatio);

// Shaft power in kW from flow (m3/h), pressure (Pa) and efficiency (0..1).
double shaftPower(double flow, double pressure, double efficiency);

class Model {
public:
    // Reads the data file; throws DataError with a reason (missing, unreadable, bad line N).
    static Model load(const std::string& path);
    // Same, from the file's text.
    static Model parse(std::string_view text);

    // The identification code the library expects in its first buffer.
    const std::string& identification() const { return m_identification; }
    // Series codes the library accepts in its second buffer (e.g. "RHC").
    const std::vector<std::string>& seriesCodes() const { return m_seriesCodes; }

    const std::vector<WheelType>& wheels() const { return m_wheels; }
    const WheelType* findWheel(std::string_view name) const;
    // Wheels of one catalogue group (e.g. "ГЕЛА") in data-file order.
    std::vector<const WheelType*> wheelsOfGroup(std::string_view group) const;
    const std::vector<double>& motorPowers() const { return m_motorPowers; } // ascending

    // Accepted request ranges (inclusive).
    double densityMin() const { return m_densityMin; }
    double densityMax() const { return m_densityMax; }
    double reserveMin() const { return m_reserveMin; } // per cent
    double reserveMax() const { return m_reserveMax; }
    double ambientMin() const { return m_ambientMin; } // C
    double ambientMax() const { return m_ambientMax; }
    // A wheel is proposed only while it delivers at most oversize x the required flow.
    double oversize() const { return m_oversize; }
    // ... and while it runs at no less than this fraction of its peak efficiency.
    double minEfficiencyRatio() const { return m_minEfficiencyRatio; }

    // Where the wheel at speed n runs on the system curve p = k Q^2 through the duty point:
    // the root inside the stable range with at least 1.1 phiStall of margin. No value when the
    // curve does not cross the system curve there.
    std::optional<OperatingPoint> operatingPoint(const WheelType& wheel, double speed,
                                                 const Duty& duty) const;

    // Smallest standard motor power >= (1 + reservePercent/100) x shaftPower at that speed;
    // no value when even the largest is too small.
    std::optional<Motor> chooseMotor(double shaftPowerKw, int speed, double reservePercent) const;
    // The motor that never overloads: sized on the largest shaft power over the stable range
    // at that speed and density (what a catalogue row of this wheel and speed should carry).
    std::optional<Motor> catalogueMotor(const WheelType& wheel, int speed, double reservePercent,
                                        double density = kStandardDensity) const;
    std::string motorDesignation(double power, int speed) const;

    // Every wheel type at each of its own speeds (WheelType::speeds) that delivers at least the
    // duty's flow (at most oversize x) on its system curve, inside the stable range, at no less
    // than the minimum efficiency ratio, and with a motor available. Ordered by the criterion; ties
    // go to the smaller wheel, then the lower speed, then the name.
    std::vector<Candidate> select(const Duty& duty, Criterion criterion,
                                  double reservePercent) const;

    // The wheel's stable flow range at speed n, m3/h: {flow at phiStall, flow at phiMax}.
    std::pair<double, double> flowRange(const WheelType& wheel, double speed) const;
    // Pressure and shaft power at flow Q and speed n; no value outside the stable range.
    std::optional<CurvePoint> pointAt(const WheelType& wheel, double speed, double flow,
                                      double density = kStandardDensity) const;
    // The characteristic at speed n from stall to phiMax in `count` (>= 2) equal flow steps.
    std::vector<CurvePoint> characteristic(const WheelType& wheel, double speed, int count,
                                           double density = kStandardDensity) const;

private:
    std::string m_identification;
    std::vector<std::string> m_seriesCodes;
    std::vector<WheelType> m_wheels;
    std::vector<double> m_motorPowers;
    std::vector<int> m_motorSpeeds;
    std::string m_motorPrefix = "M";
    double m_densityMin = 0, m_densityMax = 0;
    double m_reserveMin = 0, m_reserveMax = 0;
    double m_ambientMin = 0, m_ambientMax = 0;
    double m_oversize = 0;
    double m_minEfficiencyRatio = 0;
};

} // namespace fanmodel
