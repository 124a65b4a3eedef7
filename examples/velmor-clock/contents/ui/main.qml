import QtQuick 2.15

Text {
    text: Qt.formatTime(new Date(), "hh:mm")
}
