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
  window.__TAVRICK__.invoke("shell:app_version", {}).then(
    (version) => (line.textContent = `Version ${version}`),
    (error) => (line.textContent = `Bridge error: ${JSON.stringify(error)}`),
  );
} else {
  line.textContent = "Not running inside the application window.";
}
