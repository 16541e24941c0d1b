// Shotcut's panel for the frei0r plug-in qv_gray.so: the three sliders in the
// filter's own units, each keyframable, the four check boxes and the BT.709
// switch. The plug-in takes each slider as a double 0..1,
// (slider - lowest) / (highest - lowest), and rounds it back onto the same
// whole slider value, so what is shown here is exactly what the filter gets.
import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import Shotcut.Controls 1.0 as Shotcut

Shotcut.KeyframableFilter {
    id: root

    // The sliders by the plug-in's parameter index: lowest, highest, default.
    readonly property var sliders: [
        {"property": "0", "lo": 0, "hi": 100, "def": 50},
        {"property": "1", "lo": 0, "hi": 100, "def": 50},
        {"property": "2", "lo": -500, "hi": 500, "def": 10}
    ]
    // The boxes by index, all off by default.
    readonly property var boxes: ["3", "4", "5", "6", "7"]
    readonly property bool japanese: Qt.locale().name.substring(0, 2) === 'ja'

    function text(english, japaneseText) {
        return japanese ? japaneseText : english;
    }

    // Slider k's value onto the plug-in's double, and back as the plug-in rounds it.
    function toDouble(k, value) {
        var s = sliders[k];
        return (value - s.lo) / (s.hi - s.lo);
    }

    function toSlider(k, value) {
        var s = sliders[k];
        var d = Math.min(Math.max(value, 0), 1);
        return s.lo + Math.round(d * (s.hi - s.lo));
    }

    function allParameters() {
        return ["0", "1", "2"].concat(boxes);
    }

    function sliderControl(k) {
        return [curveSlider, strengthSlider, toleranceSlider][k];
    }

    function keyframesButton(k) {
        return [curveKeyframes, strengthKeyframes, toleranceKeyframes][k];
    }

    function boxControl(i) {
        return [nonGrayWhiteBox, makeGrayBox, grayBlackBox, checkModeBox, bt709Box][i];
    }

    function setControls() {
        var position = getPosition();
        blockUpdate = true;
        for (var k = 0; k < sliders.length; k++) {
            var p = sliders[k].property;
            sliderControl(k).value = toSlider(k, filter.getDouble(p, position));
            keyframesButton(k).checked = filter.keyframeCount(p) > 0 && filter.animateIn <= 0 && filter.animateOut <= 0;
            sliderControl(k).enabled = isSimpleKeyframesActive();
        }
        for (var i = 0; i < boxes.length; i++)
            boxControl(i).checked = filter.getDouble(boxes[i]) >= 0.5;
        blockUpdate = false;
    }

    function sliderChanged(k) {
        updateFilter(sliders[k].property, toDouble(k, sliderControl(k).value), keyframesButton(k), getPosition());
    }

    function boxChanged(i) {
        if (!blockUpdate)
            filter.set(boxes[i], boxControl(i).checked ? 1 : 0);
    }

    function setDefaults() {
        for (var k = 0; k < sliders.length; k++) {
            var d = toDouble(k, sliders[k].def);
            filter.set(sliders[k].property, d);
            startValues[k] = middleValues[k] = endValues[k] = d;
        }
        for (var i = 0; i < boxes.length; i++)
            filter.set(boxes[i], 0);
    }

    keyframableParameters: ["0", "1", "2"]
    startValues: [0.5, 0.5, 0.51]
    middleValues: [0.5, 0.5, 0.51]
    endValues: [0.5, 0.5, 0.51]
    width: 400
    height: 330
    Component.onCompleted: {
        if (filter.isNew) {
            setDefaults();
            filter.savePreset(allParameters());
        }
        setControls();
        // One line in Shotcut's log with what the panel shows, in the filter's units.
        var shown = [curveSlider.value, strengthSlider.value, toleranceSlider.value];
        for (var i = 0; i < boxes.length; i++)
            shown.push(boxControl(i).checked ? 1 : 0);
        console.log('Gray extraction panel: ' + shown.join(' '));
    }

    GridLayout {
        columns: 4
        anchors.fill: parent
        anchors.margins: 8

        Label {
            Layout.columnSpan: 4
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            text: root.text('Finds the gray parts of the picture (little colour for their brightness): paint them black, the rest white, or strip their colour.', '彩度の低い灰色部分を抽出し、黒・白に塗り分けるか色を除きます。')
        }

        Label {
            text: qsTr('Preset')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.Preset {
            Layout.columnSpan: 3
            parameters: allParameters()
            onBeforePresetLoaded: resetSimpleKeyframes()
            onPresetSelected: {
                setControls();
                initializeSimpleKeyframes();
            }
        }

        Label {
            text: root.text('Curve', 'カーブ')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: curveSlider

            minimumValue: sliders[0].lo
            maximumValue: sliders[0].hi
            onValueChanged: sliderChanged(0)
        }

        Shotcut.UndoButton {
            onClicked: curveSlider.value = sliders[0].def
        }

        Shotcut.KeyframesButton {
            id: curveKeyframes

            onToggled: toggleKeyframes(checked, sliders[0].property, toDouble(0, curveSlider.value))
        }

        Label {
            text: root.text('Strength', '強さ')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: strengthSlider

            minimumValue: sliders[1].lo
            maximumValue: sliders[1].hi
            onValueChanged: sliderChanged(1)
        }

        Shotcut.UndoButton {
            onClicked: strengthSlider.value = sliders[1].def
        }

        Shotcut.KeyframesButton {
            id: strengthKeyframes

            onToggled: toggleKeyframes(checked, sliders[1].property, toDouble(1, strengthSlider.value))
        }

        Label {
            text: root.text('Tolerance', '許容')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: toleranceSlider

            minimumValue: sliders[2].lo
            maximumValue: sliders[2].hi
            onValueChanged: sliderChanged(2)
        }

        Shotcut.UndoButton {
            onClicked: toleranceSlider.value = sliders[2].def
        }

        Shotcut.KeyframesButton {
            id: toleranceKeyframes

            onToggled: toggleKeyframes(checked, sliders[2].property, toDouble(2, toleranceSlider.value))
        }

        Item {
            width: 1
        }

        CheckBox {
            id: nonGrayWhiteBox

            Layout.columnSpan: 3
            text: root.text('Non-gray white', '灰色以外白')
            onCheckedChanged: boxChanged(0)
        }

        Item {
            width: 1
        }

        CheckBox {
            id: makeGrayBox

            Layout.columnSpan: 3
            text: root.text('Make gray', '灰色化')
            onCheckedChanged: boxChanged(1)
        }

        Item {
            width: 1
        }

        CheckBox {
            id: grayBlackBox

            Layout.columnSpan: 3
            text: root.text('Gray black', '灰色部分黒')
            onCheckedChanged: boxChanged(2)
        }

        Item {
            width: 1
        }

        CheckBox {
            id: checkModeBox

            Layout.columnSpan: 3
            text: root.text('Check mode', '確認モード')
            onCheckedChanged: boxChanged(3)
        }

        Item {
            width: 1
        }

        CheckBox {
            id: bt709Box

            Layout.columnSpan: 3
            text: 'BT.709'
            onCheckedChanged: boxChanged(4)
        }

        Item {
            Layout.fillHeight: true
        }
    }

    Connections {
        function onChanged() {
            setControls();
        }

        function onInChanged() {
            for (var k = 0; k < sliders.length; k++) updateFilter(sliders[k].property, toDouble(k, sliderControl(k).value), keyframesButton(k), null)
        }

        function onOutChanged() {
            for (var k = 0; k < sliders.length; k++) updateFilter(sliders[k].property, toDouble(k, sliderControl(k).value), keyframesButton(k), null)
        }

        function onAnimateInChanged() {
            for (var k = 0; k < sliders.length; k++) updateFilter(sliders[k].property, toDouble(k, sliderControl(k).value), keyframesButton(k), null)
        }

        function onAnimateOutChanged() {
            for (var k = 0; k < sliders.length; k++) updateFilter(sliders[k].property, toDouble(k, sliderControl(k).value), keyframesButton(k), null)
        }

        function onPropertyChanged(name) {
            setControls();
        }

        target: filter
    }

    Connections {
        function onPositionChanged() {
            setControls();
        }

        target: producer
    }
}
