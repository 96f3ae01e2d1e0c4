#pragma once
// Commands of the page: one typed handler per name, its arguments read strictly from the page's
// JSON object, its result and error turned back into JSON.
//
//   command::row("projects_remove", command::Mode::Async, {"projectId"},
//                [](app::App& app, std::int64_t project_id) -> std::expected<void, error::AppError> {…});
//
// A handler's result style decides the error style: std::expected<T, error::AppError> rejects with the
// error object, std::expected<T, std::string> with a string, a plain value never rejects.

#include "app.hpp"
#include "error.hpp"
#include "strict.hpp"

#include <array>
#include <expected>
#include <fmt/format.h>
#include <functional>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace command {

// Sync commands answer on the main thread. Async ones run on blocking::tasks(), a fixed pool for
// the short commands (settings, terminals, notepads), each kind in its lane (below). Long ones wait
// on an outside program for the whole call (the workspace tool, git init): each runs on a thread of
// its own (blocking::start_long) so that any number of them never holds up a short command. A new
// command that runs a tool or waits on the network is marked Long in its row.
enum class Mode { Sync, Async, Long };

// How many calls of one kind of asynchronous command run at once, unless its row names a lane of
// its own: the calls beyond it wait their turn without holding a thread, so that no number of slow
// calls of one kind (a handler that waits for its blocking work keeps its thread) holds up the
// other kinds.
inline constexpr std::size_t kKindAtOnce = 8;

// What a command answers: a result that resolves the page's call, or a value that rejects it.
struct Outcome {
    bool ok = true;
    nlohmann::ordered_json value; // keys in the order the records give them
    // The answer as the page's transport carries it ({"ok", "value"} as JSON text), when it was
    // rendered where the command ran; `value` is null then.
    std::string text;

    static Outcome resolve(nlohmann::ordered_json v) { return {true, std::move(v), {}}; }
    static Outcome reject(nlohmann::ordered_json v) { return {false, std::move(v), {}}; }
    // The value with its keys sorted, for comparisons that ignore key order.
    nlohmann::json json() const { return nlohmann::json(value); }
};

// The answer's text for the page: {"ok": …, "value": …}, invalid UTF-8 replaced.
std::string answer_text(const Outcome& outcome);
// Renders the answer's text into `outcome` and drops its value: done on the thread that ran the
// command, so that neither the text's making nor the value's freeing is left to the main thread.
void render(Outcome& outcome);

using Handler = std::function<Outcome(app::App&, const nlohmann::json& args)>;

struct Command {
    std::string name;
    Mode mode = Mode::Async;
    Handler handler;
    std::vector<std::string> keys; // the argument keys the page sends, in the table's order
    // Async only: the lane whose calls run at most `at_once` at a time (the command's own name when
    // empty), and whether a call that repeats the arguments of one not yet answered shares its run.
    std::string lane;
    std::size_t at_once = kKindAtOnce;
    bool shared = false;
};

namespace detail {

template <class T> struct fn_traits : fn_traits<decltype(&T::operator())> {};
template <class C, class R, class... A> struct fn_traits<R (C::*)(app::App&, A...) const> {
    using result = R;
    using args = std::tuple<std::decay_t<A>...>;
};
template <class R, class... A> struct fn_traits<R (*)(app::App&, A...)> {
    using result = R;
    using args = std::tuple<std::decay_t<A>...>;
};

template <class T> struct is_expected : std::false_type {};
template <class T, class E> struct is_expected<std::expected<T, E>> : std::true_type {};

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

template <class T>
std::expected<T, std::string> read_arg(app::App& app, const nlohmann::json& args, std::string_view key,
                                       std::string_view command) {
    auto it = args.is_object() ? args.find(key) : args.end();
    if constexpr (std::is_same_v<T, app::Channel>) {
        if (it == args.end())
            return std::unexpected(
                invalid_args(key, command, fmt::format("command {} missing required key {}", command, key)));
        const auto& v = *it;
        auto id = v.is_object() ? v.find("__channel") : v.end();
        if (id == v.end() || !id->is_number_unsigned())
            return std::unexpected(
                fmt::format("invalid args `{}` for command `{}`: expected a channel", key, command));
        return app::Channel{&app, id->template get<std::uint64_t>()};
    } else {
        if (it == args.end() || it->is_null()) {
            if constexpr (strict::is_optional<T>::value)
                return T{};
            else if (it == args.end())
                return std::unexpected(invalid_args(
                    key, command, fmt::format("command {} missing required key {}", command, key)));
        }
        auto v = strict::read<T>(*it);
        if (!v)
            return std::unexpected(invalid_args(key, command, v.error()));
        return v;
    }
}

template <class T> nlohmann::ordered_json to_value(T&& v) {
    return nlohmann::ordered_json(std::forward<T>(v));
}

template <class R> Outcome to_outcome(R&& r) {
    using V = std::decay_t<R>;
    if constexpr (is_expected<V>::value) {
        if (!r) {
            if constexpr (std::is_same_v<typename V::error_type, error::AppError>)
                return Outcome::reject(to_value(r.error().serialize()));
            else
                return Outcome::reject(nlohmann::ordered_json(r.error()));
        }
        if constexpr (std::is_void_v<typename V::value_type>)
            return Outcome::resolve(nullptr);
        else
            return Outcome::resolve(to_value(std::move(*r)));
    } else {
        return Outcome::resolve(to_value(std::forward<R>(r)));
    }
}

} // namespace detail

template <class F> Command row(std::string name, Mode mode, std::vector<std::string> keys, F fn) {
    using traits = detail::fn_traits<std::decay_t<F>>;
    using Args = typename traits::args;
    Handler h = [name, keys, fn = std::move(fn)](app::App& app, const nlohmann::json& args) -> Outcome {
        constexpr auto n = std::tuple_size_v<Args>;
        if (keys.size() != n)
            return Outcome::reject(fmt::format("command {} is wired with the wrong arguments", name));
        std::string failure;
        auto read_all = [&]<std::size_t... I>(std::index_sequence<I...>) {
            std::tuple<std::optional<std::tuple_element_t<I, Args>>...> values;
            auto one = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
                if (!failure.empty())
                    return;
                auto v = detail::read_arg<std::tuple_element_t<J, Args>>(app, args, keys[J], name);
                if (!v)
                    failure = v.error();
                else
                    std::get<J>(values).emplace(std::move(*v));
            };
            (void)one;
            (one(std::integral_constant<std::size_t, I>{}), ...);
            return values;
        };
        auto values = read_all(std::make_index_sequence<n>{});
        if (!failure.empty())
            return Outcome::reject(failure);
        return std::apply(
            [&](auto&... v) -> Outcome {
                using R = typename traits::result;
                if constexpr (std::is_void_v<R>) {
                    fn(app, std::move(*v)...);
                    return Outcome::resolve(nullptr);
                } else {
                    return detail::to_outcome(fn(app, std::move(*v)...));
                }
            },
            values);
    };
    return Command{std::move(name), mode, std::move(h), std::move(keys), {}, kKindAtOnce, false};
}

// The row in lane `lane`, where at most `at_once` calls of all its commands run at once: for
// heavy work that runs no faster side by side than one after another.
Command in_lane(Command c, std::string lane, std::size_t at_once);
// The row with its calls shared: one made while a call with the same arguments waits or runs is
// answered with that call's outcome. For reads that change nothing.
Command shared(Command c);

// "Command {} not found".
std::string not_found(std::string_view name);

} // namespace command
