#pragma once

class QMessageBox;

namespace velmora {

// Widens a message box so that each line of its text fits on one line of the box, as far as the
// screen allows. A box otherwise wraps its text at about 500 pixels, anywhere between two Chinese
// characters, which can leave a lone character or cut a short unit such as "（19200 N,8,1）" in two.
// Call before the box is shown; the text must be plain text.
void KeepMessageLinesWhole(QMessageBox& box);

}  // namespace velmora
