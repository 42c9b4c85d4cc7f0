/*
 * Holds the report page's style sheet and script as raw string literals, exposed as Latin-1 views
 * that are written into each page as they stand. Both depend on the page's markup. The script
 * looks up elements by id ("cards", "sort", "order", "shown", "view", "view-image", "view-title",
 * "view-details", "view-close") and reads data-index, data-flags, data-failed and data-n-<key>
 * attributes on each card. The style targets the card, flag and dialog classes the page uses.
 */
#include "page_assets.h"

namespace report {

// Lays the cards out in a fill grid and gives flagged and failed cards their own borders, and run
// flags their own colour. `.card[hidden]` forces display:none because the card's own display rule
// would otherwise win over the hidden attribute the script sets. The dialog view stacks its image
// and details in one column on narrow screens.
const QLatin1StringView kPageStyle(R"css(
body{font-family:sans-serif;margin:0 1.5em 2em;color:#222;background:#fafafa;line-height:1.35}
h1{font-size:1.5em;margin:.8em 0 .4em}
h2.section{font-size:1.15em;margin:1.2em 0 .4em}
table.facts{border-collapse:collapse}
table.facts th{text-align:left;padding:.1em 1em .1em 0;vertical-align:top;font-weight:600}
table.facts td{padding:.1em 0;word-break:break-all}
table.legend{border-collapse:collapse}
table.legend th{text-align:left;font-weight:600;padding:.2em .8em .2em 0;border-bottom:1px solid #ccc}
table.legend td{padding:.25em .8em .25em 0;vertical-align:top;border-bottom:1px solid #eee}
table.legend td.count{text-align:right;font-variant-numeric:tabular-nums}
.plots{display:flex;flex-wrap:wrap;gap:1em}
.plots figure{flex:1 1 28em;max-width:42em;margin:0;background:#fff;border:1px solid #ddd;padding:.4em}
.plots svg{max-width:100%;height:auto}
.controls{position:sticky;top:0;background:#fafafa;padding:.5em 0;border-bottom:1px solid #ddd;z-index:1;display:flex;flex-wrap:wrap;gap:1.5em;align-items:center}
.controls fieldset{border:0;margin:0;padding:0;display:inline}
.controls legend{float:left;margin-right:.5em;font-weight:600}
#cards{list-style:none;padding:0;margin:1em 0;display:grid;grid-template-columns:repeat(auto-fill,minmax(15em,1fr));gap:.8em}
.card{background:#fff;border:1px solid #ccc;border-radius:4px;padding:.5em;min-width:0}
.card.flagged{border-color:#d9480f;box-shadow:0 0 0 1px #d9480f}
.card.failed{border-color:#888;background:#eee}
.card[hidden]{display:none}
.card h3{font-size:.95em;margin:.4em 0;word-break:break-all}
.card img{display:block;width:100%;height:auto;background:#ddd}
.thumb{display:block}
.nothumb{text-decoration:none;display:flex;align-items:center;justify-content:center;aspect-ratio:3/2;background:#ddd;color:#555}
dl.numbers{display:grid;grid-template-columns:minmax(0,max-content) minmax(0,1fr);gap:0 .6em;margin:.3em 0;font-size:.9em}
dl.numbers dt{color:#555;min-width:0;overflow-wrap:anywhere}
dl.numbers dd{margin:0;text-align:right;font-variant-numeric:tabular-nums;min-width:0;overflow-wrap:anywhere}
ul.flags{list-style:none;padding:0;margin:.3em 0 0;display:flex;flex-wrap:wrap;gap:.3em}
ul.flags li{background:#d9480f;color:#fff;border-radius:3px;padding:0 .4em;font-size:.85em;max-width:100%;overflow-wrap:anywhere}
ul.flags li.run{background:#7048e8}
.reason{color:#a00;font-size:.9em;overflow-wrap:anywhere}
dialog{max-width:96vw;max-height:96vh;padding:1em;border:1px solid #888}
dialog::backdrop{background:rgba(0,0,0,.6)}
.view{display:flex;gap:1em;align-items:flex-start}
.view img{max-width:70vw;max-height:88vh;width:auto;height:auto}
.view .side{min-width:14em;max-height:88vh;overflow:auto}
table.leaves{border-collapse:collapse;font-size:.85em;margin:.5em 0;font-variant-numeric:tabular-nums}
table.leaves caption{text-align:left;font-weight:600;padding-bottom:.2em}
table.leaves th,table.leaves td{padding:.1em .5em;border-bottom:1px solid #eee;text-align:right}
@media (max-width:700px){.view{flex-direction:column}.view img{max-width:90vw}}
)css");

// apply() filters the cards by the chosen radio: "flagged" needs a non-empty data-flags, and
// "failed" needs data-failed of "1". It then sorts by the numeric data-n-<key>. Cards without the
// number go last in either order, and ties fall back to data-index. Re-appending every card moves
// it into order. The view is stored in the hash with replaceState. fromHash() strips unexpected
// characters before building selectors from it. Clicking a thumbnail opens the dialog with cloned
// details and a leaf table. The JSON data is parsed once, lazily, and picture n is pictures[n −
// 1], so indices start at 1. Closing the dialog returns focus to where it was.
const QLatin1StringView kPageScript(R"js(
(function () {
  "use strict";
  var list = document.getElementById("cards");
  var cards = Array.prototype.slice.call(list.children);
  var sort = document.getElementById("sort");
  var order = document.getElementById("order");
  var shown = document.getElementById("shown");

  function chosen() {
    var checked = document.querySelector("input[name=show]:checked");
    return checked ? checked.value : "all";
  }

  function value(card, key) {
    if (key === "index") return Number(card.getAttribute("data-index"));
    var text = card.getAttribute("data-n-" + key);
    return text === null || text === "" ? null : Number(text);
  }

  function apply() {
    var show = chosen();
    var count = 0;
    cards.forEach(function (card) {
      var keep = show === "all" ||
        (show === "flagged" && card.getAttribute("data-flags") !== "") ||
        (show === "failed" && card.getAttribute("data-failed") === "1");
      card.hidden = !keep;
      if (keep) count += 1;
    });
    var key = sort.value;
    var sign = order.value === "desc" ? -1 : 1;
    var sorted = cards.slice().sort(function (a, b) {
      var x = value(a, key), y = value(b, key);
      if (x === null && y === null) return value(a, "index") - value(b, "index");
      if (x === null) return 1; // pictures without the number last, either way
      if (y === null) return -1;
      return x === y ? value(a, "index") - value(b, "index") : sign * (x - y);
    });
    sorted.forEach(function (card) { list.appendChild(card); });
    shown.textContent = count + " of " + cards.length + " pictures shown";
  }

  function remember() {
    var hash = "#show=" + chosen() + "&sort=" + encodeURIComponent(sort.value) + "&order=" + order.value;
    if (history.replaceState) history.replaceState(null, "", hash);
  }

  // #show=flagged&sort=dark_fraction&order=desc, so a view can be linked.
  function fromHash() {
    var parts = {};
    location.hash.replace(/^#/, "").split("&").forEach(function (pair) {
      var at = pair.indexOf("=");
      if (at > 0) parts[pair.slice(0, at)] = decodeURIComponent(pair.slice(at + 1));
    });
    var radio = document.querySelector("input[name=show][value='" + (parts.show || "all").replace(/[^a-z]/g, "") + "']");
    if (radio) radio.checked = true;
    if (parts.sort && sort.querySelector("option[value='" + parts.sort.replace(/[^a-z0-9_]/g, "") + "']")) sort.value = parts.sort;
    if (parts.order === "desc" || parts.order === "asc") order.value = parts.order;
    apply();
  }

  document.querySelectorAll("input[name=show]").forEach(function (radio) {
    radio.addEventListener("change", function () { apply(); remember(); });
  });
  sort.addEventListener("change", function () { apply(); remember(); });
  order.addEventListener("change", function () { apply(); remember(); });
  window.addEventListener("hashchange", fromHash);

  // Under a lesion rule, a picture's leaves and their severities, from the
  // page's data block.
  var data = null;
  function leafTable(index) {
    if (data === null) data = JSON.parse(document.getElementById("skotula-report-data").textContent);
    var picture = data.pictures[index - 1];
    var fragment = document.createDocumentFragment();
    if (!picture || !picture.leaves || picture.leaves.length === 0) return fragment;
    var table = document.createElement("table");
    table.className = "leaves";
    var caption = table.createCaption();
    caption.textContent = "Severity of each leaf (lesion pixels / leaf pixels)";
    var head = table.createTHead().insertRow();
    ["Leaf", "Pixels", "Lesions", "Lesion pixels", "Severity %"].forEach(function (name) {
      var th = document.createElement("th");
      th.scope = "col";
      th.textContent = name;
      head.appendChild(th);
    });
    var body = table.createTBody();
    picture.leaves.forEach(function (leaf) {
      var row = body.insertRow();
      [leaf.object, leaf.pixels, leaf.lesions, leaf.lesion_pixels, leaf.severity_percent].forEach(function (v) {
        row.insertCell().textContent = String(v);
      });
    });
    fragment.appendChild(table);
    if (picture.leaves_not_listed > 0) {
      var more = document.createElement("p");
      more.textContent = picture.leaves_not_listed + " more leaves: see the objects file.";
      fragment.appendChild(more);
    }
    return fragment;
  }

  var view = document.getElementById("view");
  var opener = null;
  function showLarge(card) {
    var link = card.querySelector("a.thumb");
    var image = document.getElementById("view-image");
    image.src = link ? link.getAttribute("href") : "";
    image.alt = link ? link.querySelector("img").alt : "";
    image.hidden = !link;
    document.getElementById("view-title").textContent = card.querySelector("h3").textContent;
    var side = document.getElementById("view-details");
    side.innerHTML = "";
    ["dl.numbers", "ul.flags", "p.reason"].forEach(function (selector) {
      var part = card.querySelector(selector);
      if (part) side.appendChild(part.cloneNode(true));
    });
    side.appendChild(leafTable(Number(card.getAttribute("data-index"))));
    opener = document.activeElement;
    if (view.showModal) view.showModal(); else view.setAttribute("open", "");
    document.getElementById("view-close").focus();
  }
  list.addEventListener("click", function (event) {
    var link = event.target.closest ? event.target.closest("a.thumb") : null;
    if (!link) return;
    event.preventDefault();
    showLarge(link.closest("li.card"));
  });
  function close() {
    if (view.close) view.close(); else view.removeAttribute("open");
  }
  document.getElementById("view-close").addEventListener("click", close);
  view.addEventListener("click", function (event) { if (event.target === view) close(); });
  view.addEventListener("close", function () { if (opener && opener.focus) opener.focus(); });

  fromHash();
  document.documentElement.setAttribute("data-ready", "1");
})();
)js");

} // namespace report
