  // The check both page scripts start with (content.js in the extension's
  // world, page.js in the page's): whether this document may have the
  // object. make-extension.sh puts it in place of their @QUENTA_ALLOWED_HERE@
  // line, so both worlds run the same lines and nothing is shared through
  // the page's globals. It returns from the script when the answer is no.
  const ALLOWED_ORIGINS = ["@QUENTA_ALLOWED_ORIGINS@"];
  const origin = window.location.origin;
  if (!ALLOWED_ORIGINS.includes(origin)) return;
  // A document with an opaque origin (a sandboxed frame) gets nothing: its
  // location still names the page it came from, but it is not that page.
  if (window.origin !== origin) return;
  // A frame gets the object only when every page around it is allowed too:
  // an allowed page framed by a foreign one gets nothing. Where the browser
  // does not list the ancestors' origins, a foreign (unreadable) parent
  // counts as not allowed.
  function ancestorsAllowed() {
    if (window.top === window) return true;
    if (window.location.ancestorOrigins) {
      return Array.prototype.every.call(window.location.ancestorOrigins,
                                        (o) => ALLOWED_ORIGINS.includes(o));
    }
    try {
      for (let w = window.parent; ; w = w.parent) {
        if (!ALLOWED_ORIGINS.includes(w.location.origin)) return false;
        if (w === w.parent) return true;
      }
    } catch (e) {
      return false;
    }
  }
  if (!ancestorsAllowed()) return;
