// The three editors' description files, from one Description.
#include <string>

#include "editor_controls.h"

namespace velto::editors {
namespace {

std::string xml(const std::string& text)
{
    std::string out;
    for (char ch : text) {
        switch (ch) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += ch;
        }
    }
    return out;
}

// A string literal for QML (single quotes, as Shotcut's own files write).
std::string qml(const std::string& text)
{
    std::string out = "'";
    for (char ch : text) {
        if (ch == '\\' || ch == '\'') out += '\\';
        out += ch;
    }
    return out + "'";
}

// Kdenlive splits paramlistdisplay on commas, Flowblade splits cbopts on
// commas and colons and its args on spaces: those characters cannot appear.
std::string list_label(std::string text, const char* banned)
{
    for (char& ch : text)
        for (const char* b = banned; *b; ++b)
            if (ch == *b) ch = ' ';
    return text;
}

std::string flowblade_word(std::string text)
{
    text = list_label(text, ",:=");
    for (char& ch : text)
        if (ch == ' ') ch = '!';
    return text;
}

std::string kdenlive_colour(const std::string& hex) { return "0x" + hex.substr(1) + "ff"; }

}  // namespace

std::string kdenlive_xml(const Description& d)
{
    const std::string tag = "frei0r." + d.frei0r_name;
    std::string s = "<?xml version=\"1.0\"?>\n<!DOCTYPE kpartgui>\n";
    s += "<!-- Generated from the effect's parameters when velto is built; edits are lost. -->\n";
    s += "<effect tag=\"" + xml(tag) + "\" id=\"" + xml(tag) + "\">\n";
    s += "    <name>" + xml(d.effect_name) + "</name>\n";
    s += "    <description>" + xml(d.about) + "</description>\n";
    s += "    <author>velto</author>\n";
    for (const Control& c : d.controls) {
        const std::string name = "name=\"" + std::to_string(c.index) + "\"";
        std::string body = "        <name>" + xml(c.in_debug ? "debug: " + c.name : c.name) + "</name>\n";
        if (!c.help.empty()) body += "        <comment>" + xml(c.help) + "</comment>\n";
        switch (c.kind) {
        case Control::Kind::Color:
            s += "    <parameter type=\"color\" " + name + " default=\"" + kdenlive_colour(c.default_color) + "\">\n";
            break;
        case Control::Kind::Bool:
            s += "    <parameter type=\"bool\" " + name + " default=\"" + (c.default_on ? "1" : "0") + "\">\n";
            break;
        case Control::Kind::List: {
            std::string values, labels;
            for (std::size_t k = 0; k < c.values.size(); ++k) {
                values += (k ? ";" : "") + exact(c.values[k]);
                labels += (k ? "," : "") + list_label(c.labels[k], ",");
            }
            s += "    <parameter type=\"list\" " + name + " default=\"" +
                 exact(c.values[static_cast<std::size_t>(c.default_choice)]) + "\" paramlist=\"" + values + "\">\n";
            body = "        <paramlistdisplay>" + xml(labels) + "</paramlistdisplay>\n" + body;
            break;
        }
        case Control::Kind::Slider:
            if (c.offset()) {
                // No offset in Kdenlive's sliders: the range shows as 0..1000
                // and the help says what that spans.
                s += "    <parameter type=\"animated\" " + name + " default=\"" + exact(c.default_value) +
                     "\" min=\"0\" max=\"1000\" factor=\"1000\">\n";
                body += "        <comment>" + xml(c.help + (c.help.empty() ? "" : "; ") + "0 is " + exact(c.lo) +
                                              ", 1000 is " + exact(c.hi)) +
                        "</comment>\n";
            } else {
                s += "    <parameter type=\"animated\" " + name + " default=\"" + exact(c.default_value) +
                     "\" min=\"0\" max=\"" + exact(c.hi) + "\" factor=\"" + exact(c.factor) + "\" decimals=\"" +
                     std::to_string(c.decimals) + "\">\n";
            }
            break;
        }
        s += body + "    </parameter>\n";
    }
    return s + "</effect>\n";
}

std::string shotcut_folder(const Description& d) { return d.frei0r_name; }

std::string shotcut_meta_qml(const Description& d)
{
    std::string s = "// Generated from the effect's parameters when velto is built; edits are lost.\n";
    s += "import QtQuick 2.0\nimport org.shotcut.qml 1.0\n\nMetadata {\n";
    s += "    type: Metadata.Filter\n";
    s += "    name: " + qml(d.effect_name) + "\n";
    s += "    keywords: " + qml("velto " + d.about) + "\n";
    s += "    mlt_service: " + qml("frei0r." + d.frei0r_name) + "\n";
    s += "    objectName: " + qml(d.frei0r_name) + "\n";
    s += "    qml: 'ui.qml'\n}\n";
    return s;
}

std::string shotcut_ui_qml(const Description& d)
{
    std::string s = "// Generated from the effect's parameters when velto is built; edits are lost.\n";
    s += "import QtQuick 2.12\nimport QtQuick.Controls 2.12\nimport QtQuick.Layouts 1.12\n"
         "import Shotcut.Controls 1.0 as Shotcut\n\nItem {\n";
    std::string params, defaults, reads;
    for (const Control& c : d.controls) {
        const std::string p = qml(std::to_string(c.index));
        const std::string id = "control" + std::to_string(c.index);
        params += (params.empty() ? "" : ", ") + p;
        switch (c.kind) {
        case Control::Kind::Color:
            defaults += "            filter.set(" + p + ", " + qml(c.default_color) + ");\n";
            reads += "        " + id + ".value = filter.get(" + p + ");\n";
            break;
        case Control::Kind::Bool:
            defaults += "            filter.set(" + p + ", " + (c.default_on ? "1" : "0") + ");\n";
            reads += "        " + id + ".checked = filter.getDouble(" + p + ") >= 0.5;\n";
            break;
        case Control::Kind::List:
            defaults += "            filter.set(" + p + ", " + exact(c.values[static_cast<std::size_t>(c.default_choice)]) +
                        ");\n";
            reads += "        " + id + ".currentIndex = nearest(" + id + ".values, filter.getDouble(" + p + "));\n";
            break;
        case Control::Kind::Slider:
            defaults += "            filter.set(" + p + ", " + exact(c.default_value) + ");\n";
            reads += "        " + id + ".value = " + exact(c.lo) + " + filter.getDouble(" + p + ") * " +
                     exact(c.factor) + ";\n";
            break;
        }
    }
    s += "    property var defaultParameters: [" + params + "]\n";
    s += "    width: 350\n    height: " + std::to_string(40 + 34 * static_cast<int>(d.controls.size())) + "\n\n";
    s += "    // The position of the value nearest V in VALUES.\n";
    s += "    function nearest(values, v) {\n        var best = 0;\n"
         "        for (var k = 1; k < values.length; ++k)\n"
         "            if (Math.abs(values[k] - v) < Math.abs(values[best] - v)) best = k;\n"
         "        return best;\n    }\n\n";
    s += "    function setControls() {\n" + reads + "    }\n\n";
    s += "    Component.onCompleted: {\n        presetItem.parameters = defaultParameters;\n";
    // MLT's frei0r filters cut the frame into bands filtered as frames of
    // their own whenever `threads` is set: 0 is one band a core, so an
    // effect whose pixels depend on their neighbours (error diffusion, the
    // stamps) would change at every seam. 1 is one band, the whole frame.
    s += "        // One band for MLT's slice threads: the whole frame, filtered as velto-host filters it.\n";
    s += "        filter.set('threads', 1);\n";
    s += "        if (filter.isNew) {\n" + defaults + "            filter.savePreset(defaultParameters);\n        }\n";
    s += "        setControls();\n    }\n\n";
    s += "    GridLayout {\n        columns: 2\n        anchors.fill: parent\n        anchors.margins: 8\n\n";
    s += "        Label {\n            text: qsTr('Preset')\n            Layout.alignment: Qt.AlignRight\n        }\n";
    s += "        Shotcut.Preset {\n            id: presetItem\n            onPresetSelected: setControls()\n        }\n";
    for (const Control& c : d.controls) {
        const std::string p = qml(std::to_string(c.index));
        const std::string id = "control" + std::to_string(c.index);
        s += "\n        Label {\n            text: " + qml(c.name) + "\n            Layout.alignment: Qt.AlignRight\n";
        if (!c.help.empty())
            s += "            ToolTip.text: " + qml(c.help) + "\n            ToolTip.visible: hover" + std::to_string(c.index) +
                 ".hovered\n            HoverHandler { id: hover" + std::to_string(c.index) + " }\n";
        s += "        }\n";
        switch (c.kind) {
        case Control::Kind::Color:
            s += "        Shotcut.ColorPicker {\n            id: " + id + "\n            onValueChanged: filter.set(" + p +
                 ", value)\n        }\n";
            break;
        case Control::Kind::Bool:
            s += "        CheckBox {\n            id: " + id + "\n            onClicked: filter.set(" + p +
                 ", checked ? 1 : 0)\n        }\n";
            break;
        case Control::Kind::List: {
            std::string labels, values;
            for (std::size_t k = 0; k < c.values.size(); ++k) {
                labels += (k ? ", " : "") + qml(c.labels[k]);
                values += (k ? ", " : "") + exact(c.values[k]);
            }
            s += "        Shotcut.ComboBox {\n            id: " + id + "\n            property var values: [" + values +
                 "]\n            implicitWidth: 180\n            model: [" + labels +
                 "]\n            onActivated: filter.set(" + p + ", values[currentIndex])\n        }\n";
            break;
        }
        case Control::Kind::Slider:
            s += "        Shotcut.SliderSpinner {\n            id: " + id + "\n            minimumValue: " + exact(c.lo) +
                 "\n            maximumValue: " + exact(c.hi) + "\n            decimals: " + std::to_string(c.decimals) +
                 "\n            stepSize: " + (c.decimals == 0 ? "1" : "0.01") + "\n            onValueChanged: filter.set(" +
                 p + ", (value - " + exact(c.lo) + ") / " + exact(c.factor) + ")\n        }\n";
            break;
        }
    }
    s += "\n        Item {\n            Layout.fillHeight: true\n        }\n    }\n}\n";
    return s;
}

std::string flowblade_filter(const Description& d)
{
    std::string s = "    <filter id=\"frei0r." + xml(d.frei0r_name) + "\">\n";
    s += "        <name>" + xml(d.effect_name) + "</name>\n        <group>Color Effect</group>\n";
    for (const Control& c : d.controls) {
        const std::string head = "        <property name=\"" + std::to_string(c.index) + "\" args=\"";
        const std::string shown = "displayname=" + xml(flowblade_word(c.name));
        switch (c.kind) {
        case Control::Kind::Color:
            s += head + "editor=color_select exptype=color " + shown + "\">" + c.default_color + "</property>\n";
            break;
        case Control::Kind::Bool:
            s += head + "editor=booleancheckbox " + shown + "\">" + (c.default_on ? "1" : "0") + "</property>\n";
            break;
        case Control::Kind::List: {
            std::string options;
            for (std::size_t k = 0; k < c.values.size(); ++k)
                options += (k ? "," : "") + xml(flowblade_word(c.labels[k])) + ":" + exact(c.values[k]);
            s += head + "editor=combobox exptype=default cbopts=" + options + " " + shown + "\">" +
                 exact(c.values[static_cast<std::size_t>(c.default_choice)]) + "</property>\n";
            break;
        }
        case Control::Kind::Slider:
            // Flowblade maps range_in onto range_out linearly, offset and all.
            s += head + "editor=slider range_in=" + exact(c.lo) + "," + exact(c.hi) + " range_out=0,1 step=" +
                 (c.decimals == 0 ? "1" : "0.01") + " scale_digits=" + std::to_string(c.decimals) + " " + shown +
                 "\">" + exact(c.default_value) + "</property>\n";
            break;
        }
    }
    return s + "    </filter>\n";
}

}  // namespace velto::editors
