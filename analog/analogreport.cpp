#include "analog/analogreport.h"

#include "db/series.h"

#include "analog/analogcascade.h"
#include "base/error.h"
#include "base/quoting.h"

#include <functional>
#include <vector>

namespace analog {

namespace {

// What the window shows for one competitor fan.
struct Fan {
    QString name;
    QString label;
    QStringList analogs;
    QString table; // the catalogue table its links were read in
    QString error; // the message the window would show, if a step failed
};
struct Type {
    QString type;
    std::vector<Fan> fans;
    QString error;
};
struct Firm {
    QString firm;
    std::vector<Type> types;
    QString error;
    QString table; // the catalogue table in use once the firm is chosen
};

// The key the firm entry names its series by ("ГЕЛА", "ТН"), empty for none.
QString seriesText(const db::SeriesInfo* s) {
    return s ? s->analogKey : QString();
}

// Runs a step; its failure becomes the text the window's error box would show.
QString attempt(const std::function<void()>& step) {
    try {
        step();
    } catch (const std::exception& e) {
        return vdy::messageOf(e);
    }
    return {};
}

Fan fanOf(const AnalogCascade& l) {
    return Fan{l.currentFullName(), l.lblZEV, l.zevNames, l.fanTable(), {}};
}

// Every firm, type and competitor fan, chosen one after another as a user would. Each choice
// is made again even where the cascade already made it, so that a failure belongs to the fan
// that causes it; a failure is kept where it left a list unfilled.
std::vector<Firm> walkAll(AnalogCascade& l) {
    std::vector<Firm> out;
    for (int f = 0; f < l.firms.size(); ++f) {
        Firm firm{l.firms[f], {}, {}, {}};
        const QString firmError = attempt([&] { l.rgAnalogClick(f); });
        firm.table = CatalogTable();
        const QStringList types = l.shortNames;
        if (types.isEmpty())
            firm.error = firmError;
        for (int t = 0; t < types.size(); ++t) {
            Type type{types[t], {}, {}};
            const QString typeError = attempt([&] { l.cmbShortNameChange(t); });
            const QStringList names = l.fullNames;
            if (names.isEmpty())
                type.error = typeError;
            for (int n = 0; n < names.size(); ++n) {
                const QString error = attempt([&] { l.cmbFullNameClick(n); });
                Fan fan = fanOf(l);
                fan.name = names[n];
                fan.error = error;
                type.fans.push_back(fan);
            }
            firm.types.push_back(type);
        }
        out.push_back(firm);
    }
    return out;
}

// One competitor fan under its own firm and type.
std::vector<Firm> walkOne(AnalogCascade& l, const QString& name) {
    l.chooseCompetitor(name);
    Firm firm{l.currentFirm(), {}, {}, CatalogTable()};
    Type type{l.shortNames.value(l.shortIndex), {}, {}};
    type.fans.push_back(fanOf(l));
    firm.types.push_back(type);
    return {firm};
}

QByteArray toJson(const std::vector<Firm>& firms) {
    QByteArray o = "{\"firms\":[";
    for (size_t f = 0; f < firms.size(); ++f) {
        const Firm& firm = firms[f];
        const db::SeriesInfo* s = seriesOf(firm.firm);
        o += f ? ",\n" : "\n";
        o += "{\"firm\":" + vdy::jsonString(firm.firm) +
             ",\"maker\":" + vdy::jsonString(makerOf(firm.firm)) +
             ",\"series\":" + vdy::jsonString(seriesText(s)) +
             ",\"catalogTable\":" + vdy::jsonString(firm.table);
        if (!firm.error.isEmpty())
            o += ",\"error\":" + vdy::jsonString(firm.error);
        o += ",\"types\":[";
        for (size_t t = 0; t < firm.types.size(); ++t) {
            const Type& type = firm.types[t];
            o += t ? ",\n " : "\n ";
            o += "{\"type\":" + vdy::jsonString(type.type);
            if (!type.error.isEmpty())
                o += ",\"error\":" + vdy::jsonString(type.error);
            o += ",\"fans\":[";
            for (size_t n = 0; n < type.fans.size(); ++n) {
                const Fan& fan = type.fans[n];
                o += n ? ",\n  " : "\n  ";
                o += "{\"name\":" + vdy::jsonString(fan.name) +
                     ",\"label\":" + vdy::jsonString(fan.label) +
                     ",\"catalogTable\":" + vdy::jsonString(fan.table);
                if (!fan.error.isEmpty())
                    o += ",\"error\":" + vdy::jsonString(fan.error);
                o += ",\"analogs\":[";
                for (int a = 0; a < fan.analogs.size(); ++a)
                    o += (a ? "," : "") + vdy::jsonString(fan.analogs[a]);
                o += "]}";
            }
            o += "]}";
        }
        o += "]}";
    }
    o += "\n]}\n";
    return o;
}

QByteArray toText(const std::vector<Firm>& firms) {
    QByteArray o;
    auto line = [&o](int indent, const QString& text) {
        o += QByteArray(qsizetype(indent) * 2, ' ') + text.toUtf8() + '\n';
    };
    for (const Firm& firm : firms) {
        const db::SeriesInfo* s = seriesOf(firm.firm);
        line(0, QStringLiteral("firm: ") + firm.firm);
        line(1, QStringLiteral("maker: ") + makerOf(firm.firm));
        line(1, QStringLiteral("series: ") + (s ? seriesText(s) : QStringLiteral("none")));
        line(1, QStringLiteral("catalogue table: ") + firm.table);
        if (!firm.error.isEmpty())
            line(1, QStringLiteral("error: ") + firm.error);
        for (const Type& type : firm.types) {
            line(1, QStringLiteral("type: ") + type.type);
            if (!type.error.isEmpty())
                line(2, QStringLiteral("error: ") + type.error);
            for (const Fan& fan : type.fans) {
                line(2, QStringLiteral("fan: ") + fan.name);
                line(3, fan.label);
                // A fan of another firm that shares the type is replaced from its own series.
                if (fan.table != firm.table)
                    line(3, QStringLiteral("catalogue table: ") + fan.table);
                if (!fan.error.isEmpty())
                    line(3, QStringLiteral("error: ") + fan.error);
                for (const QString& a : fan.analogs)
                    line(3, QStringLiteral("analog: ") + a);
            }
        }
    }
    return o;
}

} // namespace

QByteArray analogReport(AnalogCascade& l, const std::optional<QString>& name, bool json) {
    const std::vector<Firm> firms = name ? walkOne(l, *name) : walkAll(l);
    return json ? toJson(firms) : toText(firms);
}

} // namespace analog
