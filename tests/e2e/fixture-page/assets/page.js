// Stand-in for the front end when it is not built: receives events and shows
// that scripts of the app's own origin run under the page's policy.
window.__kestravo_event = (name, payload) => {
  document.dispatchEvent(new CustomEvent("kestravo-event", { detail: { name, payload } }));
};
document.documentElement.dataset.scripts = (document.documentElement.dataset.scripts || "") + "page";
