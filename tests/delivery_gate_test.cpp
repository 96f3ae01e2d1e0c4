// The gate in front of a page's channel deliveries: a flush waits while one is out and runs once
// the last answer is in; a new page's deliveries do not count answers of the page before.

#include "shell/delivery_gate.hpp"

#include <gtest/gtest.h>

using shell::DeliveryGate;

TEST(DeliveryGate, AQuietPageTakesAFlushAtOnce) {
    DeliveryGate gate;
    EXPECT_TRUE(gate.open());
    auto epoch = gate.sent();
    // Nothing was held back, so the answer asks for no flush.
    EXPECT_FALSE(gate.answered(epoch));
    EXPECT_TRUE(gate.open());
}

TEST(DeliveryGate, WhatComesWhileADeliveryIsOutWaitsForTheLastAnswer) {
    DeliveryGate gate;
    ASSERT_TRUE(gate.open());
    auto first = gate.sent();
    auto second = gate.sent(); // one flush may send several calls
    EXPECT_FALSE(gate.open());
    EXPECT_FALSE(gate.open()); // held once, flushed once
    EXPECT_FALSE(gate.answered(first));
    EXPECT_FALSE(gate.open());
    EXPECT_TRUE(gate.answered(second));
    EXPECT_TRUE(gate.open());
}

TEST(DeliveryGate, ANewPageDropsTheAnswersOfTheOneBefore) {
    DeliveryGate gate;
    auto old = gate.sent();
    EXPECT_FALSE(gate.open());
    gate.reset();
    EXPECT_TRUE(gate.open()); // the new page is not held by the old page's delivery
    auto current = gate.sent();
    EXPECT_FALSE(gate.open());
    EXPECT_FALSE(gate.answered(old)); // a late answer neither opens the gate nor miscounts
    EXPECT_FALSE(gate.open());
    EXPECT_TRUE(gate.answered(current));
    EXPECT_TRUE(gate.open());
}
