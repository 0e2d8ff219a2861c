// The farewell as the page shows it: the printed text, with the board's web address a link
// where it is a plain host name. Everything is built from text nodes, never parsed, so nothing
// in the board's texts can become markup.

// Lower-case labels of letters, digits and hyphens, at least two of them, joined by dots.
const kPlainHost = /^[a-z0-9-]+(\.[a-z0-9-]+)+$/;

export function isPlainHost(address) {
    return kPlainHost.test(address);
}

// Where the address stands as a word of its own in the text: -1 if nowhere.
function wordAt(text, word) {
    const isGap = (at) => at < 0 || at >= text.length || /\s/.test(text[at]);
    for (let at = text.indexOf(word); at >= 0; at = text.indexOf(word, at + 1)) {
        if (isGap(at - 1) && isGap(at + word.length)) {
            return at;
        }
    }
    return -1;
}

// Replaces the element's content with the text (plain line breaks), the web address linked.
export function fillFarewell(element, text, webAddress) {
    const at = isPlainHost(webAddress) ? wordAt(text, webAddress) : -1;
    if (at < 0) {
        element.replaceChildren(text);
        return;
    }
    const link = element.ownerDocument.createElement("a");
    link.href = `https://${webAddress}`;
    link.target = "_blank";
    link.rel = "noopener";
    link.textContent = webAddress;
    element.replaceChildren(text.slice(0, at), link, text.slice(at + webAddress.length));
}

// The intro's end on the page: the picture and its notes give way to the farewell (printed with
// CR LF line ends, shown with plain line breaks) and the link to the licences.
export function showFarewell({ hidden, farewellText, licences }, text, webAddress) {
    for (const element of hidden) {
        element.hidden = true;
    }
    fillFarewell(farewellText, text.replaceAll("\r\n", "\n"), webAddress);
    farewellText.hidden = false;
    licences.hidden = false;
}
