// Stand-in page used when the UI project is absent: shows the product and the version it reached
// through the bridge, so a build without ui/ still proves the window, the scheme and the transport.
const root = document.getElementById("root");
const title = document.createElement("h1");
title.textContent = "Vantorel Tavrick";
title.style.cssText = "font-weight:800;margin:48px 40px 8px";
const line = document.createElement("p");
line.style.cssText = "margin:0 40px";
line.textContent = "Starting…";
root.append(title, line);
if (window.__TAVRICK__) {
  // The quit protocol: this page has nothing to save, so it confirms at once.
  const quit = (payload) => window.__TAVRICK__.invoke("app_quit", { restart: !!(payload && payload.restart) });
  window.__TAVRICK__.listen("app-quit-requested", quit);
  window.__TAVRICK__.listen("window-close-requested", () => quit(null));
  window.__TAVRICK__.invoke("shell:app_version", {}).then(
    (version) => (line.textContent = `Version ${version}`),
    (error) => (line.textContent = `Bridge error: ${JSON.stringify(error)}`),
  );
} else {
  line.textContent = "Not running inside the application window.";
}
