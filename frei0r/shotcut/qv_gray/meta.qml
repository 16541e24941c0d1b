// Shotcut's entry for the frei0r plug-in qv_gray.so: the name in the filter
// list and the sliders on the keyframes timeline. Parameters go by the plug-in's
// indices, as Shotcut names frei0r parameters: '0' curve, '1' strength,
// '2' tolerance (doubles 0..1), '3'..'7' the boxes and BT.709. Shotcut's
// translations hold only its own texts, so the Japanese ones follow the
// system's language here and in ui.qml.
import QtQuick 2.0
import org.shotcut.qml 1.0

Metadata {
    readonly property bool japanese: Qt.locale().name.substring(0, 2) === 'ja'

    type: Metadata.Filter
    name: japanese ? '灰色抽出' : 'Gray extraction'
    keywords: 'gray grey mask chroma saturation colour color qv_gray 灰色 抽出 マスク'
    objectName: 'qv_gray'
    mlt_service: 'frei0r.qv_gray'
    qml: 'ui.qml'

    keyframes {
        allowAnimateIn: true
        allowAnimateOut: true
        simpleProperties: ['0', '1', '2']
        parameters: [
            Parameter {
                name: japanese ? 'カーブ' : 'Curve'
                property: '0'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: japanese ? '強さ' : 'Strength'
                property: '1'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: japanese ? '許容' : 'Tolerance'
                property: '2'
                isCurve: true
                minimum: 0
                maximum: 1
            }
        ]
    }
}
