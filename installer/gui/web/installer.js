// Stand-in for the wizard script until it lands.
"use strict";
document.addEventListener("DOMContentLoaded", () => {
  const api = window.__TOVRANE__;
  if (api) api.window.show();
});
